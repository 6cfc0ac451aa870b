#!/usr/bin/python3
# Walks one window of a running program through the accessibility bus (AT-SPI), as a screen
# reader meets it, and prints what it found as one line of JSON:
#   {"focusable": N, "unnamed": ["role «name»", ...]}
# A control counts when it is showing, enabled and focusable. It is named when its name, or for
# a list whose name is its value the name of the label that points at it, has Russian letters
# ("OK", a designed caption, counts as named). Rows, cells and items are said through their
# table, tree or list and are not walked.
#
# Usage: atspi_walk.py PID OBJECT-ID   (OBJECT-ID: the window's id on the bus, the last part of
# its object path, which for Qt is QAccessible::uniqueId)
import json
import re
import sys

import pyatspi

CONTAINERS_OF_ITEMS = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_LIST,
                       pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_BAR}


def russian(text):
    return bool(re.search('[\u0400-\u04FF]', text or '')) or text == 'OK'


def spoken_name(node):
    name = node.name or ''
    if node.getRole() == pyatspi.ROLE_COMBO_BOX:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    name = (relation.getTarget(i).name or '') + ' ' + name
    return name.strip()


def walk(node, found):
    states = node.getState()
    if not states.contains(pyatspi.STATE_SHOWING):
        return
    role = node.getRole()
    if states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(pyatspi.STATE_SENSITIVE):
        found['focusable'] += 1
        name = spoken_name(node)
        if not russian(name):
            parent = node.parent
            found['unnamed'].append('%s «%s» in %s «%s»' % (node.getRoleName(), name, parent.getRoleName(),
                                                            parent.name or ''))
    if role in CONTAINERS_OF_ITEMS:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, found)


def main():
    pid, object_id = int(sys.argv[1]), sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.path.rsplit('/', 1)[-1] == object_id:
                found = {'window': window.name, 'focusable': 0, 'unnamed': []}
                walk(window, found)
                print(json.dumps(found, ensure_ascii=False))
                return 0
        print(json.dumps({'error': 'no window %s in the program on the bus' % object_id}))
        return 1
    print(json.dumps({'error': 'program %d is not on the accessibility bus' % pid}))
    return 1


if __name__ == '__main__':
    sys.exit(main())
