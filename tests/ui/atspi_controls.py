#!/usr/bin/env python3
"""Reads the window's hand-made controls over AT-SPI the way a screen reader does, from another
process, and works them by their accessible actions.

Usage: atspi_controls.py PROBE  (run on a private session bus and display)
For each window state of the table, every control must be in the tree with its role, its name
and its action; where the table names what follows, the action is done and the window must
answer: a callback the probe prints, or a state read back from the tree.
"""
import sys
import time

import pyatspi

from atspi_read import TIMEOUT, fail, find_app, start_probe, wait_line, walk

BUTTON, RADIO, SLIDER, ITEM = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_SLIDER,
                               pyatspi.ROLE_LIST_ITEM)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def value(node):
    return round(node.queryValue().currentValue, 3)


# (probe arguments, [(name, role, action, what follows: "callback <name>", a test of the node
# after the action, or None for no action)]), in the window's reading order.
CASES = [
    (["--languages", "--update", "9.9"], [
        ("Dashboard", BUTTON, "press", "callback navigate"),
        ("Settings", BUTTON, "press", None),
        ("Help", BUTTON, "press", None),
        ("Download", BUTTON, "press", "callback update_download"),
        ("ru-RU", BUTTON, "press", "callback language_selected"),
        ("en-US", BUTTON, "press", None),
        ("Sign In", BUTTON, "press", "callback login_clicked"),
        # Opens the picker, whose rows come next.
        ("Russian (Russia)", BUTTON, "press", "callback language_search_changed"),
        ("English (US)", ITEM, "press", "callback language_selected"),
    ]),
    (["--logged-in", "Ann", "--languages", "--last-text", "Hello"], [
        ("Press to record", BUTTON, "press", "callback toggle_recording"),
        ("\U0001f4cb", BUTTON, "press", "callback copy_text"),
    ]),
    (["--logged-in", "Ann", "--page", "settings"], [
        ("Pause tolerance:", SLIDER, "increase", lambda n: value(n) == 0.6),
        ("Pause tolerance:", SLIDER, "decrease", lambda n: value(n) == 0.5),
        ("System", RADIO, "press", None),
        ("Dark", RADIO, "press", checked),
        ("Light", RADIO, "toggle", checked),
        ("English", RADIO, "press", "callback ui_language_changed"),
    ]),
    (["--page", "templates", "--template", "ty", "thank you"], [
        ("\u25cb", BUTTON, "press", "callback toggle_template"),
        ("\u00d7", BUTTON, "press", "callback remove_template"),
    ]),
]


def find(app, name, role):
    deadline = time.monotonic() + TIMEOUT
    seen = []
    while time.monotonic() < deadline:
        nodes = []
        try:
            walk(app, nodes)
            found = [n for n in nodes if n.name == name and n.getRole() == role]
            if found:
                return found[0]
            seen = [(n.name, n.getRoleName()) for n in nodes if n.name]
        except Exception:  # noqa: BLE001 - an element that went away during the walk
            pass
        time.sleep(0.2)
    fail("no %s named %r; named elements: %r" % (pyatspi.Role(role), name, seen))


def action_index(node, name, wanted):
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    if wanted not in names:
        fail("%r has no %s action: %r" % (name, wanted, names))
    return action, names.index(wanted)


def main():
    for args, controls in CASES:
        proc, lines = start_probe(sys.argv[1], args)
        try:
            wait_line(lines, "shown")
            app = find_app("ui_shell_probe")
            for name, role, action, then in controls:
                node = find(app, name, role)
                interface, index = action_index(node, name, action)
                if then is None:
                    continue
                interface.doAction(index)
                if isinstance(then, str):
                    wait_line(lines, then)
                    continue
                deadline = time.monotonic() + TIMEOUT
                while not then(node):
                    if time.monotonic() > deadline:
                        fail("%r: the %s action had no effect in the tree" % (name, action))
                    time.sleep(0.1)
        finally:
            proc.terminate()
            proc.wait(timeout=10)
    print("ok: %d controls" % sum(len(c) for _, c in CASES))


if __name__ == "__main__":
    main()
