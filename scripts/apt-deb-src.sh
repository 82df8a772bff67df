#!/usr/bin/env bash
# Derives apt source-package entries (deb-src) from binary-package entries
# (deb) of apt source files, so that apt-get source fetches from the same
# archives the machine already uses: the same URIs, suites, components and
# keys (a mirror, a proxy or a local archive keeps working). Nothing else is
# written: no archive of our own.
#
# Usage: scripts/apt-deb-src.sh OUT_DIR SOURCE_FILE...
# Reads one-line files (sources.list, *.list) and deb822 files (*.sources)
# and writes OUT_DIR/kelto-deb-src.list (one-line entries) and
# OUT_DIR/kelto-deb-src.sources (deb822 stanzas); a file is written only when
# it has entries. A deb entry whose URI and suite already have a deb-src entry
# in the given files gets none; disabled stanzas (Enabled: no) are skipped.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 OUT_DIR SOURCE_FILE..." >&2
  exit 2
fi
out="$1"
shift
mkdir -p "$out"
list="$out/kelto-deb-src.list"
sources="$out/kelto-deb-src.sources"
rm -f "$list" "$sources"

files=()
for f in "$@"; do
  [ -f "$f" ] && files+=("$f")
done
[ ${#files[@]} -eq 0 ] && exit 0

awk -v list="$list" -v sources="$sources" '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function norm(uri) { sub(/\/+$/, "", uri); return uri }
function hasWord(text, word,    n, i, w) {
  n = split(text, w, /[ \t]+/)
  for (i = 1; i <= n; i++) if (w[i] == word) return 1
  return 0
}

# One-line format: deb [ options ] uri suite [component...]
function oneLine(line,    type, options, rest, n, f, text) {
  sub(/#.*/, "", line)
  line = trim(line)
  if (line !~ /^deb(-src)?[ \t]/) return
  type = line; sub(/[ \t].*/, "", type)
  rest = trim(substr(line, length(type) + 1))
  options = ""
  if (substr(rest, 1, 1) == "[") {
    if (index(rest, "]") == 0) return
    options = substr(rest, 1, index(rest, "]"))
    rest = trim(substr(rest, index(rest, "]") + 1))
  }
  n = split(rest, f, /[ \t]+/)
  if (n < 2) return
  if (type == "deb-src") { have[norm(f[1]) " " f[2]] = 1; return }
  text = "deb-src " (options == "" ? "" : options " ") rest
  lines[++lineCount] = text
  lineKey[lineCount] = norm(f[1]) " " f[2]
}

# deb822 format: stanzas of "Field: value" lines, continued by lines that
# start with a blank, separated by empty lines.
function endStanza(    nu, ns, u, s, i, j, wanted) {
  if (stanzaFields == 0) { resetStanza(); return }
  if (tolower(enabled) != "no") {
    nu = split(uris, u, /[ \t]+/)
    ns = split(suites, s, /[ \t]+/)
    if (hasWord(types, "deb-src")) {
      for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) have[norm(u[i]) " " s[j]] = 1
    }
    if (hasWord(types, "deb")) {
      stanzas[++stanzaCount] = "Types: deb-src\n" body
      stanzaKeys[stanzaCount] = ""
      for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) stanzaKeys[stanzaCount] = stanzaKeys[stanzaCount] SUBSEP norm(u[i]) " " s[j]
    }
  }
  resetStanza()
}
function resetStanza() { body = ""; types = ""; uris = ""; suites = ""; enabled = ""; field = ""; stanzaFields = 0 }

BEGIN { resetStanza() }
FNR == 1 && NR > 1 && deb822 { endStanza() }
FNR == 1 { deb822 = (FILENAME ~ /\.sources$/) }
!deb822 { oneLine($0); next }
/^#/ { next }
/^[ \t]*$/ { endStanza(); next }
/^[ \t]/ {
  if (field == "") next
  if (field != "types") body = body $0 "\n"
  if (field == "uris") uris = uris " " trim($0)
  if (field == "suites") suites = suites " " trim($0)
  next
}
{
  name = $0; sub(/:.*/, "", name)
  value = trim(substr($0, index($0, ":") + 1))
  field = tolower(trim(name))
  stanzaFields++
  if (field == "types") { types = value; next }
  if (field == "uris") uris = value
  if (field == "suites") suites = value
  if (field == "enabled") enabled = value
  body = body $0 "\n"
}
END {
  if (deb822) endStanza()
  header = "# Source packages of the archives this machine uses, derived from its deb entries\n# by scripts/setup.sh --windows; rewritten there.\n"
  for (i = 1; i <= lineCount; i++) {
    if (lineKey[i] in have) continue
    if (!listed++) printf "%s", header > list
    print lines[i] > list
  }
  for (i = 1; i <= stanzaCount; i++) {
    n = split(stanzaKeys[i], k, SUBSEP)
    missing = 0
    for (j = 2; j <= n; j++) if (!(k[j] in have)) missing = 1
    if (!missing) continue
    printf "%s%s", (written++ ? "\n" : header "\n"), stanzas[i] > sources
  }
}
' "${files[@]}"
