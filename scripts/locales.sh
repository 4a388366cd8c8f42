#!/usr/bin/env bash
# Generates the locales with a decimal comma that the tests run under
# (bg_BG.UTF-8, de_DE.UTF-8), only those that are missing. They are enabled
# in /etc/locale.gen so that a later locale-gen keeps them. Under CI a test
# that finds neither fails instead of being skipped.
set -euo pipefail
wanted=(bg_BG.UTF-8 de_DE.UTF-8)
missing=()
for l in "${wanted[@]}"; do
  locale -a 2>/dev/null | grep -qix "${l%%.*}.utf8" || missing+=("$l")
done
((${#missing[@]})) || exit 0
echo "Generating locales: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
for l in "${missing[@]}"; do
  if grep -qE "^#? *${l//./\\.} UTF-8" /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i -E "s/^# *(${l//./\\.} UTF-8)/\\1/" /etc/locale.gen
  else
    echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
done
$SUDO locale-gen
for l in "${missing[@]}"; do
  locale -a 2>/dev/null | grep -qix "${l%%.*}.utf8" || echo "warning: locale $l could not be generated" >&2
done
