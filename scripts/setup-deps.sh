#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a Debian 12 machine.
# Run as root. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" != 0 ]; then echo "setup-deps.sh: run as root" >&2; exit 1; fi
dpkg --add-architecture i386
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake make git ca-certificates pkg-config \
  googletest libgtest-dev libgmock-dev zlib1g-dev \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev mingw-w64-tools \
  wine wine32:i386 wine64 fonts-wine \
  xvfb xauth x11-utils imagemagick fonts-wqy-microhei locales python3 \
  icoutils nsis pigz time groff-base \
  clang libclang-rt-14-dev
for loc in zh_CN.UTF-8 de_DE.UTF-8 ja_JP.UTF-8 ru_RU.UTF-8 en_US.UTF-8; do
  sed -i "s/^# *${loc} UTF-8/${loc} UTF-8/" /etc/locale.gen
done
locale-gen >/dev/null
