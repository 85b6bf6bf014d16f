#!/usr/bin/env bash
# make bench: bash bench/run.sh <build dir>, where <build dir> holds windows/ and linux/.
# BENCH_QUICK=1 runs the ~30 MB corpus instead of the ~220 MB one.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: bash bench/run.sh <build dir>" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 "$here/bench.py" "$1"
