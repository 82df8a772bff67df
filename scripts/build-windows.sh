#!/usr/bin/env bash
# Cross-builds the Windows programs: KeltoDownloader.exe, kelto-get.exe,
# installer.exe (carrying the other two) and uninstall.exe, plus the Windows
# test suite. Usage: scripts/build-windows.sh [BUILD_DIR]; BUILD_DIR defaults to
# build-windows/. The libraries are built once into a cache outside the clone
# ($KELTO_CACHE, default /var/cache/kelto), in a folder named after the recipe
# that builds them, so that a fresh clone on the same machine reuses them and a
# changed recipe builds them anew.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build-windows}"
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

"$root/scripts/setup.sh" --windows
recipe="$(cat "$root/scripts/windows/build-deps.sh" "$root/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-16)"
deps="${KELTO_CACHE:-/var/cache/kelto}/windows-deps-$recipe"
"$root/scripts/windows/build-deps.sh" "$deps"

cmake -S "$root" -B "$build_dir" -G Ninja -DKELTO_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKELTO_WINDOWS_PREFIX="$deps/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
echo "Windows programs: $build_dir/src/KeltoDownloader.exe, $build_dir/src/cli/kelto-get.exe,"
echo "  $build_dir/src/installer/installer.exe, $build_dir/src/installer/uninstall/uninstall.exe"
