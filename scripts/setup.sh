#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Kelto needs.
# Quick when they are all present: apt is only called for missing packages.
set -euo pipefail

packages=(
  # build
  g++ make cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  # window
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libglx-mesa0 libfreetype-dev libfontconfig-dev
  fonts-noto-cjk fonts-font-awesome zenity
  # tests
  libgtest-dev libgmock-dev nginx openssl curl xvfb xauth x11-apps xdotool imagemagick
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
