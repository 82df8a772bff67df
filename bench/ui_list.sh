#!/usr/bin/env bash
# Start-up, memory and scrolling of the downloader's window with a long
# download list, on a private X server (Xvfb, as the tests start it): builds
# KeltoDownloader and kelto_ui_list_bench and runs
#   kelto_ui_list_bench --entries N --program KeltoDownloader
# with an empty list, with 1,000 entries and with N entries.
# Usage: bench/ui_list.sh [ENTRIES (10000)]
# Environment: BUILD_DIR=build folder (default: build-bench/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
KELTO_TARGETS="kelto_ui_list_bench KeltoDownloader" "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

source "$root/bench/xvfb.sh"
for entries in 0 1000 "${1:-10000}"; do
  DISPLAY=":$display" "$build/src/ui/kelto_ui_list_bench" --entries "$entries" --program "$build/src/KeltoDownloader"
done
