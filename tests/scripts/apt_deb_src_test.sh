#!/usr/bin/env bash
# The deb-src entries scripts/apt-deb-src.sh derives from sample apt source
# files of both formats, compared with the expected files byte for byte.
# Usage: apt_deb_src_test.sh PATH_TO_apt-deb-src.sh
set -euo pipefail
derive="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

cat >"$work/in/sources.list" <<'LIST'
# The mirror of this machine.
deb http://mirror.example.net/debian/ bookworm main contrib  # a comment after it
  deb [arch=amd64 signed-by=/usr/share/keyrings/example.gpg] https://apt.example.org/repo stable main
# deb http://disabled.example.net/debian bookworm main
deb http://has-src.example.net/debian bookworm main
deb-src http://has-src.example.net/debian/ bookworm main
deb http://other-format.example.net/debian bookworm main
deb [ trusted=yes ] file:/srv/local-archive ./
LIST

cat >"$work/in/proxy.sources" <<'SOURCES'
# An archive behind a proxy, with its key given inline.
Types: deb
URIs: http://proxy.example.com:3142/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPJjhsUHbxMBqRRGG8jS5AXc
 -----END PGP PUBLIC KEY BLOCK-----

types: deb deb-src
uris: http://both.example.com/debian
suites: bookworm
components: main

Types: deb
# a comment inside a stanza
URIs: http://security.example.com/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Enabled: no
SOURCES

cat >"$work/in/partly.sources" <<'SOURCES'
# Two archives of two suites each, whose deb-src entries cover one pair only:
# the last pair of the first stanza, the first pair of the second.
Types: deb
URIs: http://first.example.com/debian http://first-mirror.example.com/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: http://second.example.com/debian http://second-mirror.example.com/debian
Suites: bookworm bookworm-updates
Components: contrib
SOURCES

cat >"$work/in/src-only.sources" <<'SOURCES'
Types: deb-src
URIs: http://other-format.example.net/debian/
Suites: bookworm
Components: main

Types: deb-src
URIs: http://first-mirror.example.com/debian/
Suites: bookworm-updates
Components: main

Types: deb-src
URIs: http://second.example.com/debian
Suites: bookworm
Components: contrib
SOURCES

"$derive" "$work/out" "$work/in/sources.list" "$work/in/proxy.sources" "$work/in/partly.sources" \
  "$work/in/src-only.sources" "$work/in/missing.list"

cat >"$work/expected.list" <<'LIST'
# Source packages of the archives this machine uses, derived from its deb entries
# by scripts/setup.sh --windows; rewritten there.
deb-src http://mirror.example.net/debian/ bookworm main contrib
deb-src [arch=amd64 signed-by=/usr/share/keyrings/example.gpg] https://apt.example.org/repo stable main
deb-src [ trusted=yes ] file:/srv/local-archive ./
LIST

cat >"$work/expected.sources" <<'SOURCES'
# Source packages of the archives this machine uses, derived from its deb entries
# by scripts/setup.sh --windows; rewritten there.

Types: deb-src
URIs: http://proxy.example.com:3142/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPJjhsUHbxMBqRRGG8jS5AXc
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: http://first.example.com/debian http://first-mirror.example.com/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb-src
URIs: http://second.example.com/debian http://second-mirror.example.com/debian
Suites: bookworm bookworm-updates
Components: contrib
SOURCES

status=0
for f in list sources; do
  if ! diff -u "$work/expected.$f" "$work/out/kelto-deb-src.$f"; then
    echo "FAIL: kelto-deb-src.$f differs from the expected entries" >&2
    status=1
  fi
done

# Sources that already have every deb-src they need give no file at all.
rm -rf "$work/out"
"$derive" "$work/out" "$work/in/src-only.sources"
if [ -n "$(ls -A "$work/out")" ]; then
  echo "FAIL: files written without entries: $(ls "$work/out")" >&2
  status=1
fi
[ $status -eq 0 ] && echo "PASS"
exit $status
