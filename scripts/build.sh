#!/usr/bin/env bash
# Configures and builds Kelto. Usage: scripts/build.sh [BUILD_DIR] [CMAKE_ARGS...]
# BUILD_DIR defaults to build/. KELTO_TARGETS="a b" builds only those targets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
shift || true

cmake -S "$root" -B "$build_dir" -G Ninja -DKELTO_WERROR=ON "$@" >/dev/null
targets=()
for t in ${KELTO_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
