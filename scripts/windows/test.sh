#!/usr/bin/env bash
# Builds the Windows programs and tests them under Wine: the Windows suite of
# the platform layer, then kelto-get.exe, installer.exe, 卸载.exe, the browsers'
# native host and the two windows against servers on loopback
# (tests/windows/wine_tests.py).
# Usage: scripts/windows/test.sh [BUILD_DIR] [TEST_NAME...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="${1:-$root/build-windows}"
shift || true

"$root/scripts/build-windows.sh" "$build_dir"
python3 "$root/tests/windows/wine_tests.py" "$build_dir" "$@"
