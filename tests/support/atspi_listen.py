#!/usr/bin/python3
# Listens on the accessibility bus (AT-SPI) for what a screen reader would say unasked about one
# program: a notification that shows (object:state-changed:showing on a notification). Prints
# "ready" once listening, then one line of JSON per announcement, {"name": "..."}, and ends when
# its standard input closes.
#
# Usage: atspi_listen.py PID
import json
import sys

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])


def on_showing(event):
    try:
        if not event.detail1 or event.source.get_process_id() != pid:
            return
        if event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
            return
        event.source.clear_cache()  # the text it has now, as a screen reader asks for it
        print(json.dumps({'name': event.source.name}, ensure_ascii=False), flush=True)
    except Exception as error:  # an object gone before it was asked
        print(json.dumps({'error': str(error)}), flush=True)


def on_input(source, condition):
    if not source.read():
        pyatspi.Registry.stop()
        return False
    return True


pyatspi.Registry.registerEventListener(on_showing, 'object:state-changed:showing')
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: print('ready', flush=True) and False)
pyatspi.Registry.start()
