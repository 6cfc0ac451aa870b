#!/usr/bin/python3
# Listens on the accessibility bus (AT-SPI) for the events of one program that a screen reader
# (Orca's set) turns into speech, and prints "ready" once listening, then one line of JSON per
# event, ending when its standard input closes:
#   {"kind": "notification", "name", "with_window"}
#                                                 a notification shows: said unasked, unless it
#                                                 shows with its window, before the window was
#                                                 ever active (with_window)
#   {"kind": "focus", "name", "role", "description", "context"}
#                                                 an object takes the focus: said with its role,
#                                                 after the named panels and page tabs it is in
#                                                 (context, outermost first) that are new to it
#   {"kind": "name", "name", "role", "focused"}   an object's name changes: said when focused
#   {"kind": "expanded", "name", "on", "focused"} an item opens or closes: said when focused
#   {"kind": "checked", "name", "on", "focused"}  a button is checked or released: the same
#   {"kind": "activate", "name", "labels"}        a window becomes the active one: its title
#                                                 said, and a dialog's labels that belong to no
#                                                 control (its text)
#   {"kind": "error", "error"}                    an object gone before it was asked
#
# Usage: atspi_listen.py PID
import json
import sys

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])


def say(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def ours(event):
    try:
        return event.source is not None and event.source.get_process_id() == pid
    except Exception:
        return False


def fresh(source):
    source.clear_cache()  # what it has now, as a screen reader asks for it
    return source


def focused(source):
    return source.getState().contains(pyatspi.STATE_FOCUSED)


def guarded(handler):
    def run(event):
        if not ours(event):
            return
        try:
            handler(event)
        except Exception as error:
            say({'kind': 'error', 'error': str(error)})
    return run


activated = set()  # the windows that have been active


def window_of(node):
    while node is not None and node.getRole() not in WINDOW_ROLES:
        node = node.parent
    return node


@guarded
def on_showing(event):
    if event.detail1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
        window = window_of(event.source)
        with_window = window is None or window.path not in activated
        say({'kind': 'notification', 'name': fresh(event.source).name, 'with_window': with_window})


CONTEXT_ROLES = {pyatspi.ROLE_PANEL, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_GROUPING}
WINDOW_ROLES = {pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW, pyatspi.ROLE_ALERT}


def context(source):
    names = []
    node = source.parent
    while node is not None and node.getRole() not in WINDOW_ROLES and node.getRole() != pyatspi.ROLE_APPLICATION:
        if node.getRole() in CONTEXT_ROLES and node.name:
            names.insert(0, node.name)
        node = node.parent
    return names


def unrelated_labels(window):
    found = []

    def walk(node):
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None or not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if child.getRole() == pyatspi.ROLE_LABEL and child.name:
                if not any(r.getRelationType() == pyatspi.RELATION_LABEL_FOR for r in child.getRelationSet()):
                    found.append(child.name)
            walk(child)
    walk(window)
    return found


@guarded
def on_focused(event):
    if not event.detail1:
        return
    source = fresh(event.source)
    say({'kind': 'focus', 'name': source.name, 'role': source.getRoleName(), 'description': source.description,
         'context': context(source)})


@guarded
def on_name(event):
    source = fresh(event.source)
    say({'kind': 'name', 'name': source.name, 'role': source.getRoleName(),
         'focused': focused(source)})


@guarded
def on_expanded(event):
    source = fresh(event.source)
    say({'kind': 'expanded', 'name': source.name, 'on': bool(event.detail1), 'focused': focused(source)})


@guarded
def on_checked(event):
    source = fresh(event.source)
    say({'kind': 'checked', 'name': source.name, 'on': bool(event.detail1), 'focused': focused(source)})


@guarded
def on_activate(event):
    activated.add(event.source.path)
    source = fresh(event.source)
    labels = unrelated_labels(source) if source.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) else []
    say({'kind': 'activate', 'name': source.name, 'labels': labels})


def on_input(source, condition):
    if not source.read():
        pyatspi.Registry.stop()
        return False
    return True


pyatspi.Registry.registerEventListener(on_showing, 'object:state-changed:showing')
pyatspi.Registry.registerEventListener(on_focused, 'object:state-changed:focused')
pyatspi.Registry.registerEventListener(on_name, 'object:property-change:accessible-name')
pyatspi.Registry.registerEventListener(on_expanded, 'object:state-changed:expanded')
pyatspi.Registry.registerEventListener(on_checked, 'object:state-changed:checked')
pyatspi.Registry.registerEventListener(on_activate, 'window:activate')
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: print('ready', flush=True) and False)
pyatspi.Registry.start()
