#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Kelto needs.
# Quick when they are all present: apt is only called for missing packages.
# With --windows: what the Windows cross-build and its tests under Wine need,
# and Debian's source archive, from which the libraries are built.
set -euo pipefail

packages=(
  # build
  g++ make cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  # the download list the window keeps across restarts
  libsqlite3-dev
  # the system's certificate roots, which every HTTPS download is checked against
  ca-certificates
  # window
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libglx-mesa0 libfreetype-dev libfontconfig-dev
  fonts-noto-cjk fonts-font-awesome zenity
  # "打开位置" opens the folder with the desktop's default program; desktop
  # notifications go over the session bus through gdbus
  xdg-utils libglib2.0-bin
  # tests
  libgtest-dev libgmock-dev nginx openssl curl xvfb xauth x11-apps xdotool xclip imagemagick
  # a private session bus that records the notifications sent on it
  dbus-daemon dbus-bin
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
)

windows_packages=(
  cmake ninja-build make nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  dpkg-dev autoconf automake libtool patch googletest wine xvfb xauth x11-utils imagemagick nginx openssl
  # the Wine tests: their driver, a Chinese font for YaHei's place, and OCR of the windows
  python3 fonts-wqy-microhei tesseract-ocr tesseract-ocr-chi-sim
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if [ "${1:-}" = "--windows" ]; then
  packages=("${windows_packages[@]}")
  # apt-get source needs the source archive of the releases in use: deb-src
  # entries derived from the machine's own deb entries (the same URIs, suites
  # and keys), so that a mirror or a proxy keeps working.
  eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
  source_parts="${source_parts%/}"
  inputs=("$source_list")
  for f in "$source_parts"/*.list "$source_parts"/*.sources; do
    case "$(basename "$f")" in kelto-deb-src.*) continue ;; esac
    inputs+=("$f")
  done
  derived="$(mktemp -d)"
  "$(dirname "$0")/apt-deb-src.sh" "$derived" "${inputs[@]}"
  changed=0
  for name in kelto-deb-src.list kelto-deb-src.sources; do
    if [ -f "$derived/$name" ]; then
      if ! cmp -s "$derived/$name" "$source_parts/$name"; then
        echo "Adding the source archives of apt's sources: $source_parts/$name"
        $sudo install -m 0644 "$derived/$name" "$source_parts/$name"
        changed=1
      fi
    elif [ -e "$source_parts/$name" ]; then
      $sudo rm -f "$source_parts/$name"
      changed=1
    fi
  done
  rm -rf "$derived"
  if [ $changed -eq 1 ]; then $sudo apt-get update -qq; fi
fi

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
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
