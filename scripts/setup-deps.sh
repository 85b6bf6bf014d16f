#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a Debian 12 machine.
# Run as root. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" != 0 ]; then echo "setup-deps.sh: run as root" >&2; exit 1; fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Source entries for the release's own archives, made from the machine's binary entries
# (same archives, suites and components, type deb-src), so that `apt-get source` works.
# Only entries whose suite is this release's codename or one of its -updates/-security
# suites are copied: other archives rarely carry source packages.
add_source_entries() {
  local codename out822=/etc/apt/sources.list.d/stowkit-deb-src.sources
  local outlist=/etc/apt/sources.list.d/stowkit-deb-src.list
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "setup-deps.sh: no release codename in /etc/os-release" >&2; exit 1; }
  rm -f "$out822" "$outlist"
  local f822=() flist=()
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && f822+=("$f"); done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && flist+=("$f"); done
  if [ ${#f822[@]} -gt 0 ]; then
    awk -v cn="$codename" '
      function suite_ok(list,   n, i, w) {
        n = split(list, w, /[ \t]+/)
        for (i = 1; i <= n; i++) if (w[i] == cn || index(w[i], cn "-") == 1) return 1
        return 0
      }
      function flush() {
        if (nl > 0 && deb && !src && on && suite_ok(suites)) {
          for (i = 1; i <= nl; i++) print lines[i]
          print ""
        }
        nl = 0; deb = 0; src = 0; on = 1; suites = ""
      }
      BEGIN { nl = 0; deb = 0; src = 0; on = 1 }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        line = $0
        if (tolower($1) == "types:") {
          for (i = 2; i <= NF; i++) { if ($i == "deb") deb = 1; if ($i == "deb-src") src = 1 }
          line = "Types: deb-src"
        } else if (tolower($1) == "suites:") {
          suites = substr($0, index($0, ":") + 1)
        } else if (tolower($1) == "enabled:" && tolower($2) == "no") {
          on = 0
        }
        lines[++nl] = line
      }
      END { flush() }' "${f822[@]}" > "$out822"
    [ -s "$out822" ] || rm -f "$out822"
  fi
  if [ ${#flist[@]} -gt 0 ]; then
    # "deb [options] URI SUITE COMPONENTS..." becomes the same line with deb-src.
    awk -v cn="$codename" '
      $1 == "deb-src" { have[$0] = 1; next }
      $1 == "deb" {
        s = 2
        if ($2 ~ /^\[/) { while (s <= NF && $s !~ /\]$/) s++; s++ }
        suite = $(s + 1)
        if (suite == cn || index(suite, cn "-") == 1) { sub(/^deb/, "deb-src"); want[++n] = $0 }
      }
      END { for (i = 1; i <= n; i++) if (!(want[i] in have)) print want[i] }' \
      "${flist[@]}" > "$outlist"
    [ -s "$outlist" ] || rm -f "$outlist"
  fi
  if [ ! -f "$out822" ] && [ ! -f "$outlist" ] &&
     ! grep -rqsE --include='*.list' --include='*.sources' '^(deb-src|Types:.*deb-src)' \
       /etc/apt/sources.list /etc/apt/sources.list.d; then
    echo "setup-deps.sh: no apt entry of release $codename to make a source entry from" >&2
    exit 1
  fi
}

dpkg --add-architecture i386
add_source_entries
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake make git ca-certificates pkg-config \
  googletest libgtest-dev libgmock-dev zlib1g-dev \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev mingw-w64-tools \
  wine wine32:i386 wine64 fonts-wine \
  xvfb xauth x11-utils imagemagick fonts-wqy-microhei locales python3 \
  icoutils nsis 7zip pigz time groff-base dpkg-dev \
  clang libclang-rt-14-dev
# locale-gen rebuilds the whole locale archive: while it runs, no program can load a
# locale, and Wine started then reads Unix file names as ASCII. Only when one is missing.
missing=0
for loc in zh_CN.UTF-8 de_DE.UTF-8 ja_JP.UTF-8 ru_RU.UTF-8 en_US.UTF-8; do
  sed -i "s/^# *${loc} UTF-8/${loc} UTF-8/" /etc/locale.gen
  LC_ALL=$loc locale 2>&1 >/dev/null | grep -q . && missing=1
done
if [ "$missing" = 1 ]; then locale-gen >/dev/null; fi

# libdeflate's source, the one version every program is built from (pinned in
# cmake/libdeflate-version), unpacked below the repository in .deps/ (ignored by git).
libdeflate_version=$(tr -d ' \n' < "$repo/cmake/libdeflate-version")
libdeflate_dir="$repo/.deps/libdeflate-${libdeflate_version%-*}"
if [ ! -f "$libdeflate_dir/lib/deflate_compress.c" ]; then
  mkdir -p "$repo/.deps"
  (cd "$repo/.deps" && apt-get source --only-source "libdeflate=$libdeflate_version")
fi

# The LZMA SDK's C files of the 7zip source package (pinned in cmake/lzma-version), for the
# solid LZMA2 form; unpacked beside libdeflate.
lzma_version=$(tr -d ' \n' < "$repo/cmake/lzma-version")
lzma_dir="$repo/.deps/7zip-${lzma_version%-*}"
if [ ! -f "$lzma_dir/C/Lzma2Dec.c" ]; then
  mkdir -p "$repo/.deps"
  (cd "$repo/.deps" && apt-get source --only-source "7zip=$lzma_version")
fi
