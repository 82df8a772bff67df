#!/usr/bin/env bash
# CPU and frames of the downloader's window, idle, with real downloads and with
# the pointer moving over it all the time, on a private X server (Xvfb, as
# the tests start it), and the CPU of the same downloads through kelto-get
# (the engine alone): builds kelto_ui_bench and kelto-get and runs
#   kelto_ui_bench --downloads N --seconds S --rate KIB --kelto-get PATH
# Usage: bench/ui_cpu.sh [DOWNLOADS (5)] [SECONDS (20)] [KiB/s PER CONNECTION (256)]
# Environment: BUILD_DIR=build folder (default: build-bench/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
KELTO_TARGETS="kelto_ui_bench kelto-get" "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

source "$root/bench/xvfb.sh"
DISPLAY=":$display" "$build/src/ui/kelto_ui_bench" --downloads "${1:-5}" --seconds "${2:-20}" --rate "${3:-256}" \
  --kelto-get "$build/src/cli/kelto-get"
