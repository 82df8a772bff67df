#!/usr/bin/env bash
# Sets up everything, builds Kelto and starts the downloader's window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh "$root/build"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical display here (DISPLAY is not set), so the window cannot open."
  echo "Use the terminal downloader instead: $root/build/src/cli/kelto-get -h"
  exit 1
fi
if [ ! -x "$root/build/src/KeltoDownloader" ]; then
  echo "The window is not part of this build yet; use the terminal downloader: $root/build/src/cli/kelto-get -h"
  exit 1
fi
exec "$root/build/src/KeltoDownloader"
