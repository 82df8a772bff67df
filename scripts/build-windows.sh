#!/usr/bin/env bash
# Cross-builds the Windows programs: KeltoDownloader.exe, kelto-get.exe,
# installer.exe (carrying the other two) and uninstall.exe, plus the Windows
# test suite. Usage: scripts/build-windows.sh [BUILD_DIR]; BUILD_DIR defaults to
# build-windows/. The libraries are built once into BUILD_DIR/deps.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build-windows}"
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

"$root/scripts/setup.sh" --windows
"$root/scripts/windows/build-deps.sh" "$build_dir/deps"

cmake -S "$root" -B "$build_dir" -G Ninja -DKELTO_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKELTO_WINDOWS_PREFIX="$build_dir/deps/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
echo "Windows programs: $build_dir/src/KeltoDownloader.exe, $build_dir/src/cli/kelto-get.exe,"
echo "  $build_dir/src/installer/installer.exe, $build_dir/src/installer/uninstall/uninstall.exe"
