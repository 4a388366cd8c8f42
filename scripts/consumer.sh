#!/usr/bin/env bash
# Builds the example program of another project (examples/consumer), which
# takes the device libraries in with add_subdirectory, outside this tree:
# the example is copied to a temporary folder and built against a fresh
# clone of this repository there (Release, no sanitizers). It fails when the
# libraries cannot be built on their own, for instance when they reach into
# the including project's tree.
#
# The clone is of the committed HEAD: changes not yet committed are not part
# of the check (commit first).
set -euo pipefail
cd "$(dirname "$0")/.."
head=$(git rev-parse HEAD)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks . "$work/fdservice"
git -C "$work/fdservice" checkout -q --detach "$head"
cp -r examples/consumer "$work/consumer"

cmake -S "$work/consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFDSERVICE_SOURCE_DIR="$work/fdservice"
cmake --build "$work/build" -j "$(nproc)"

# Taken in by another project, the libraries come alone: no program,
# simulator or tests unless that project asks for them.
extra=$(cd "$work/build/fdservice" && ls -d -- */ | grep -vxE '(platform|devicelink|devicedata|CMakeFiles)/' || true)
if [ -n "$extra" ]; then
  echo "Built more than the three libraries: $extra" >&2
  exit 1
fi
echo "The example program built against a clean clone of $head."
