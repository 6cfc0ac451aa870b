#!/usr/bin/env bash
# Takes the pictures in docs/screenshots: each window shown on a virtual X display (Xvfb) under a
# small window manager, so that the title bars show their captions.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(xvfb xauth openbox imagemagick fonts-dejavu-core qt6-base-dev cmake ninja-build g++ libgtest-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release --target ui_gallery ComFeeder pty_link
export XDG_RUNTIME_DIR=$(mktemp -d)
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  QT_QPA_PLATFORM=xcb build/release/tools/ui_gallery docs/screenshots

  # ComFeeder on a pseudo-terminal linked as com1 in a prefix of its own: never a real device.
  prefix=$(mktemp -d)
  printf "Hello, line!\r\n" > "$prefix/check1.txt"
  build/release/tools/pty_link "$prefix/dosdevices/com1" 12 &
  line=$!
  sleep 0.5
  (cd "$prefix" && QOR_PREFIX="$prefix" QT_QPA_PLATFORM=xcb "$OLDPWD/build/release/feeder/ComFeeder") &
  feeder=$!
  sleep 6.5
  import -window Form1 docs/screenshots/comfeeder.png && echo "saved docs/screenshots/comfeeder.png"
  kill $feeder $line $wm
  wait $feeder $line $wm || true
  rm -rf "$prefix"
'
