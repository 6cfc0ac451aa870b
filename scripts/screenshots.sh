#!/usr/bin/env bash
# Takes the pictures in docs/screenshots: each window shown on a virtual X display (Xvfb) under a
# small window manager, so that the title bars show their captions.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/install-packages.sh
ensure_packages xvfb xauth openbox imagemagick xdotool fonts-dejavu-core qt6-base-dev qt6-translations-l10n librsvg2-bin cmake ninja-build g++ \
  libgtest-dev libgmock-dev libbenchmark-dev

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release --target ui_gallery installer_gallery ComFeeder pty_link
export XDG_RUNTIME_DIR=$(mktemp -d)
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  QT_QPA_PLATFORM=xcb build/release/tools/ui_gallery docs/screenshots
  # The installer tools on a made-up machine: a pseudo-terminal as COM1, fake USB adapters.
  QT_QPA_PLATFORM=xcb build/release/tools/installer_gallery docs/screenshots

  # ComFeeder on a pseudo-terminal linked as com1 in a prefix of its own: never a real device.
  prefix=$(mktemp -d)
  printf "Hello, line!\r\n" > "$prefix/check1.txt"
  build/release/tools/pty_link "$prefix/dosdevices/com1" 12 &
  line=$!
  sleep 0.5
  (cd "$prefix" && QOR_PREFIX="$prefix" QT_QPA_PLATFORM=xcb "$OLDPWD/build/release/feeder/ComFeeder") &
  feeder=$!
  sleep 6.5
  # By the window id, frame included, so that the title bar shows the program icon.
  import -frame -window "$(xdotool search --onlyvisible --name "^Form1$" | head -1)" docs/screenshots/comfeeder.png &&
    echo "saved docs/screenshots/comfeeder.png"
  kill $feeder $line
  wait $feeder $line || true
  rm -rf "$prefix"

  # QorSerialCfg through the run command, on a copy of a test installation.
  prefix=$(mktemp -d)
  cp tests/ui/fixtures/installation.reg "$prefix/hklm.reg"
  QOR_PREFIX="$prefix" QT_QPA_PLATFORM=xcb bash scripts/run.sh &
  app=$!
  for _ in $(seq 300); do xdotool search --onlyvisible --name "^QorSerialCfg$" >/dev/null 2>&1 && break; sleep 1; done
  sleep 2
  window=$(xdotool search --onlyvisible --name "^QorSerialCfg$" | head -1)
  xdotool windowactivate --sync "$window" || true
  xdotool mousemove --window "$window" 60 62 click 1
  sleep 0.3
  xdotool key Right key Down key Right
  sleep 0.5
  import -frame -window "$window" docs/screenshots/main-ports-page.png && echo "saved docs/screenshots/main-ports-page.png"
  xdotool mousemove --window "$window" 330 20 click 1
  sleep 1
  import -frame -window "$window" docs/screenshots/main-tables-page.png && echo "saved docs/screenshots/main-tables-page.png"
  kill $app $wm
  wait $app $wm || true
  rm -rf "$prefix"
'
