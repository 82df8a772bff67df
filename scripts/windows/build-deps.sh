#!/usr/bin/env bash
# Builds the libraries the Windows programs link, from Debian's source
# packages, into DEPS_DIR/prefix: libcurl (Schannel, HTTP and HTTPS only),
# FreeType, GLFW, Dear ImGui 1.86 with its GLFW and OpenGL 3 back-ends, SQLite,
# and GoogleTest for the Windows test suite. zlib comes from libz-mingw-w64-dev.
# Each library is built once: a stamp file marks it done, so a second run
# takes seconds. Usage: scripts/windows/build-deps.sh DEPS_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
deps="$(mkdir -p "$1" && cd "$1" && pwd)"
prefix="$deps/prefix"
src="$deps/src"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
host=x86_64-w64-mingw32
jobs="$(nproc)"
mkdir -p "$prefix" "$src"
# The toolchain file adds this folder to where libraries are looked up.
export KELTO_WINDOWS_PREFIX="$prefix"

done_stamp() { [ -f "$deps/$1.done" ]; }
mark_done() { touch "$deps/$1.done"; }

# The unpacked source folder of Debian source package $1 (downloaded once).
source_dir() {
  local pkg="$1"
  local dir
  dir="$(find "$src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n1)"
  if [ -z "$dir" ]; then
    (cd "$src" && apt-get source -qq "$pkg" >/dev/null 2>&1) ||
      (cd "$src" && apt-get source "$pkg")
    dir="$(find "$src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n1)"
  fi
  echo "$dir"
}

cmake_build() {
  local name="$1" dir="$2"
  shift 2
  cmake -S "$dir" -B "$deps/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$deps/build-$name" -j"$jobs" >/dev/null
  cmake --install "$deps/build-$name" >/dev/null
}

if ! done_stamp curl; then
  echo "-- libcurl for Windows (Schannel)"
  dir="$(source_dir curl)"
  # Debian's last two patches turn the tree into its GnuTLS and NSS flavours;
  # the Windows build wants the plain one.
  for p in 99_nss.patch 90_gnutls.patch; do
    if patch -R -p1 --dry-run -s -d "$dir" <"$dir/debian/patches/$p" >/dev/null 2>&1; then
      patch -R -p1 -s -d "$dir" <"$dir/debian/patches/$p"
    fi
  done
  (cd "$dir" && autoreconf -fi >/dev/null 2>&1)
  rm -rf "$deps/build-curl" && mkdir -p "$deps/build-curl"
  (cd "$deps/build-curl" && "$dir/configure" --host=$host --prefix="$prefix" \
    --disable-shared --enable-static --disable-pthreads --with-schannel --without-openssl \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual --disable-docs --disable-ntlm --disable-alt-svc \
    --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
    --without-nghttp2 --without-librtmp --without-libssh2 --without-ngtcp2 --without-nghttp3 \
    CC=$host-gcc-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix >configure.log 2>&1 ||
    { tail -n 30 configure.log; exit 1; })
  make -C "$deps/build-curl/lib" -j"$jobs" >/dev/null
  make -C "$deps/build-curl/lib" install >/dev/null
  make -C "$deps/build-curl/include" install >/dev/null
  make -C "$deps/build-curl" install-pkgconfigDATA >/dev/null
  mark_done curl
fi

if ! done_stamp freetype; then
  echo "-- FreeType for Windows"
  # With mingw's zlib: the copy FreeType would otherwise build in clashes
  # with it in the installer, which links both.
  cmake_build freetype "$(source_dir freetype)" -DFT_REQUIRE_ZLIB=ON -DZLIB_USE_STATIC_LIBS=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
  mark_done freetype
fi

if ! done_stamp glfw; then
  echo "-- GLFW for Windows"
  cmake_build glfw "$(source_dir glfw3)" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
  mark_done glfw
fi

if ! done_stamp imgui; then
  echo "-- Dear ImGui for Windows"
  dir="$(source_dir imgui)"
  mkdir -p "$deps/imgui-project"
  cp "$root/scripts/windows/imgui.cmake" "$deps/imgui-project/CMakeLists.txt"
  cmake_build imgui "$deps/imgui-project" -DIMGUI_SOURCE_DIR="$dir"
  mark_done imgui
fi

if ! done_stamp sqlite; then
  echo "-- SQLite for Windows"
  dir="$(source_dir sqlite3)"
  # The single-file form (sqlite3.c) is generated on this machine by the
  # source's own configure and Tcl scripts, then compiled for Windows.
  rm -rf "$deps/build-sqlite" && mkdir -p "$deps/build-sqlite"
  (cd "$deps/build-sqlite" && "$dir/configure" >configure.log 2>&1 && make sqlite3.c >make.log 2>&1) ||
    { tail -n 30 "$deps/build-sqlite/configure.log" "$deps/build-sqlite/make.log"; exit 1; }
  $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
    -c "$deps/build-sqlite/sqlite3.c" -o "$deps/build-sqlite/sqlite3.o"
  rm -f "$prefix/lib/libsqlite3.a"
  $host-gcc-ar-posix rcs "$prefix/lib/libsqlite3.a" "$deps/build-sqlite/sqlite3.o"
  cp "$deps/build-sqlite/sqlite3.h" "$prefix/include/"
  mark_done sqlite
fi

if ! done_stamp gtest; then
  echo "-- GoogleTest for Windows"
  cmake_build gtest /usr/src/googletest -Dgtest_disable_pthreads=OFF
  mark_done gtest
fi

# nlohmann/json is headers only: the Linux copy serves as it is.
if [ ! -d "$prefix/include/nlohmann" ]; then
  cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
fi
