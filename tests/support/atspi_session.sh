#!/usr/bin/env bash
# Runs a test program in a session of its own with an accessibility bus, on a virtual X display
# with a window manager (which activates windows and gives the focus back when a dialog closes,
# as on a desktop), with Qt's bridge to that bus on: what a screen reader on Linux sees. Usage:
# atspi_session.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
case ${1:-} in
  --with-window-manager)
    shift
    ready=$(mktemp -u)
    openbox --startup "touch $ready" >/dev/null 2>&1 &
    manager=$!
    for _ in $(seq 200); do
      [[ -e $ready ]] && break
      sleep 0.05
    done
    rm -f "$ready"
    code=0
    "$@" || code=$?
    kill "$manager" 2>/dev/null || true
    exit "$code"
    ;;
  --in-session)
    shift
    # The bus and its registry run before the program starts, as on a desktop with a screen
    # reader, so that the program hears at once what its listeners want.
    /usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0).childCount'
    export QOR_ATSPI_TOOLS=$(cd "$(dirname "$0")" && pwd) QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --with-window-manager "$@"
    ;;
esac
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
exec dbus-run-session -- "$0" --in-session "$@"
