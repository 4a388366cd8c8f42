#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libxcb1-dev libpugixml-dev libgtest-dev libgmock-dev
      libbenchmark-dev clang
      # Qt's own texts in the user's language; the locales the tests use.
      qt6-translations-l10n locales
      # Qt's platform interface, through which a window test turns
      # accessibility on.
      qt6-base-private-dev
      # The X server the window tests run on.
      xvfb
      # A Wayland desktop for the window tests: the compositor, Qt's Wayland
      # platform (which such desktops have), and the tools the test of the
      # program itself looks with at windows and connections.
      weston qt6-wayland x11-utils iproute2)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
