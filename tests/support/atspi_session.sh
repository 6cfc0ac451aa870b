#!/usr/bin/env bash
# Runs a test program in a session of its own with an accessibility bus, on a virtual X display,
# with Qt's bridge to that bus on: what a screen reader on Linux sees. Usage: atspi_session.sh
# PROGRAM [ARGUMENTS...]
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} != --in-session ]]; then
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
  exec dbus-run-session -- "$0" --in-session "$@"
fi
shift
# The bus and its registry run before the program starts, as on a desktop with a screen reader,
# so that the program hears at once what its listeners want.
/usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0).childCount'
export QOR_ATSPI_TOOLS=$tools QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
