#!/usr/bin/env bash
# Configures and builds Kelto. Usage: scripts/build.sh [BUILD_DIR] [CMAKE_ARGS...]
# BUILD_DIR defaults to build/. KELTO_TARGETS="a b" builds only those targets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
shift || true

# A compiler cache, where the machine has one, makes rebuilds of unchanged
# files (another build folder, a fresh clone) nearly free.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the clone are hashed relative to the build folder, so two
  # clones share their entries.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DKELTO_WERROR=ON "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${KELTO_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
