#!/usr/bin/env bash
# Builds the example program of another project (examples/consumer), which
# takes the device libraries in with add_subdirectory, outside this tree:
# the example is copied to a temporary folder and built against a fresh
# clone of this repository there (Release, no sanitizers). It fails when the
# libraries cannot be built on their own, for instance when they reach into
# the including project's tree.
#
# When the tests have built the simulator (build/test/devicesim/fdsim), the
# program also runs: against fdsim on a pseudo-terminal it must end well and
# print at least one line of the tape. Without it the program is only built.
#
# The clone is of the committed HEAD: changes not yet committed are not part
# of the check (commit first).
set -euo pipefail
cd "$(dirname "$0")/.."
head=$(git rev-parse HEAD)

work=$(mktemp -d)
simpid=
cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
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

sim=build/test/devicesim/fdsim
if [ ! -x "$sim" ]; then
  echo "No simulator at $sim (the test build makes it): the example was not run."
  exit 0
fi
mkdir "$work/sim"
XDG_CONFIG_HOME="$work/sim" "$sim" --ports-folder "$work/sim/ports" >"$work/sim/log" 2>&1 &
simpid=$!
port="$work/sim/ports/fdsim"
for _ in $(seq 100); do
  [ -e "$port" ] && break
  sleep 0.1
done
if [ ! -e "$port" ]; then
  echo "fdsim did not register its port:" >&2
  cat "$work/sim/log" >&2
  exit 1
fi
# The first line is the device's identity, the rest the tape.
rc=0
timeout 120 "$work/build/klen_dump" "$port" >"$work/out" || rc=$?
tape=$(tail -n +2 "$work/out" | wc -l)
if [ "$rc" -ne 0 ] || [ "$tape" -eq 0 ]; then
  echo "The example failed against the simulator (exit $rc, $tape tape lines):" >&2
  cat "$work/out" >&2
  exit 1
fi
echo "The example read $tape lines of the simulator's tape."
