#!/usr/bin/env bash
# Packs a sample folder into SFX files, once with the native Linux builder and once with
# the Windows builder under Wine, then runs both SFX files under Wine and compares what
# they extracted with the sample.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
DEMO="$BUILD/demo"
SAMPLE="$DEMO/sample"
export WINEARCH=win32 WINEPREFIX="$DEMO/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d"

rm -rf "$SAMPLE" "$DEMO/out"
mkdir -p "$SAMPLE/docs/images" "$SAMPLE/data" "$DEMO/out"
printf 'Stowkit demo\r\nThis folder was packed into one self-extracting file.\r\n' > "$SAMPLE/readme.txt"
printf '@echo off\r\necho Hello from the extracted files\r\n' > "$SAMPLE/hello.bat"
seq 1 200000 > "$SAMPLE/data/numbers.txt"
head -c 3000000 /dev/urandom > "$SAMPLE/data/random.bin"
: > "$SAMPLE/data/empty.txt"
cp "$BUILD/windows/selfdelete.exe" "$SAMPLE/docs/images/tool.exe"

if [ ! -d "$WINEPREFIX" ]; then
  echo "Preparing a Wine prefix in $WINEPREFIX (once) ..."
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
# Without a display the SFX files run silently (no progress window, no boxes).
silent=-s
[ -n "${DISPLAY:-}" ] && silent=

echo "== Linux builder"
"$BUILD/linux/stowkit" -o -c $silent -fm "$SAMPLE" "$DEMO/out/demo-linux.exe" 'C:\stowkit-demo\linux'
echo "== Windows builder under Wine"
wine "$BUILD/windows/stowkit.exe" -h -o -c $silent -fm "Z:${SAMPLE//\//\\}" \
  "Z:${DEMO//\//\\}\\out\\demo-windows.exe" 'C:\stowkit-demo\windows'
ls -l "$DEMO/out"

status=0
for which in linux windows; do
  target="$WINEPREFIX/drive_c/stowkit-demo/$which"
  rm -rf "$target"
  echo "== Running demo-$which.exe under Wine"
  wine "$DEMO/out/demo-$which.exe" && code=0 || code=$?
  if [ "$code" = 0 ] && diff -r "$SAMPLE" "$target" >/dev/null; then
    echo "demo-$which.exe extracted $(find "$target" -type f | wc -l) files into C:\\stowkit-demo\\$which: identical to the sample"
  else
    echo "demo-$which.exe: exit code $code, extracted tree differs from the sample" >&2
    status=1
  fi
done
wineserver -w || true
exit $status
