#!/usr/bin/env python3
"""Reads the settings page over AT-SPI the way a screen reader does, from another process.

Usage: settings_atspi_read.py PROBE  (run on a private session bus and display)
Shows the settings page of a signed-in user, checks its texts, the combo box, the two check
boxes with their states and the Logout button, then toggles a check box and presses Logout
by their accessible actions: the box reads back unchecked, Logout reaches the window.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pyatspi  # noqa: E402
from atspi_read import fail, find_app, start_probe, wait_line, walk, TIMEOUT  # noqa: E402


def nodes_with(app, role, count):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        nodes = []
        walk(app, nodes)
        if sum(1 for n in nodes if n.getRole() == role) >= count:
            return nodes
        time.sleep(0.2)
    fail("fewer than %d nodes of role %s" % (count, role))


def press(node, label):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    default = next((i for i, n in enumerate(names) if n.lower() in ("press", "click", "toggle")), None)
    if default is None:
        fail("%s has no press or toggle action: %r" % (label, names))
    action.doAction(default)


def main():
    proc, lines = start_probe(sys.argv[1], ("--page", "settings", "--logged-in", "Ann"))
    try:
        wait_line(lines, "shown")
        app = find_app("ui_shell_probe")
        nodes = nodes_with(app, pyatspi.ROLE_CHECK_BOX, 2)
        labels = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        for text in ["Audio settings", "Microphone:", "Speech recognition", "Pause tolerance:", "0.5 sec",
                     "0.1", "5", "Hotkey", "Toggle recording:", "Ctrl + F11", "End sentence:", "Ctrl + F10",
                     "Appearance", "System", "Light", "Dark", "Interface language", "Auto", "Русский",
                     "English", "Account", "Logged in as:", "Ann", "Notifications & Auto-Stop",
                     "Show recognition notifications:", "Enable forgotten recording detection:", "ZYQ.PRO v"]:
            if text not in labels:
                fail("text %r not exposed; texts: %r" % (text, labels))

        combos = [n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX]
        if len(combos) != 1 or combos[0].name != "Default Microphone":
            fail("the microphone choice is not one combo box showing its entry: %r" % [c.name for c in combos])
        boxes = [n for n in nodes if n.getRole() == pyatspi.ROLE_CHECK_BOX]
        if len(boxes) != 2 or any(b.name for b in boxes):
            fail("expected two check boxes without labels of their own: %r" % [b.name for b in boxes])
        if not all(b.getState().contains(pyatspi.STATE_CHECKED) for b in boxes):
            fail("both options start checked in a fresh window")

        # The probe reports callbacks other than *_changed; the new state is what is read back.
        press(boxes[0], "the first check box")
        deadline = time.monotonic() + TIMEOUT
        while boxes[0].getState().contains(pyatspi.STATE_CHECKED):
            if time.monotonic() > deadline:
                fail("the toggled check box still reads as checked")
            time.sleep(0.1)

        buttons = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Logout"]
        if len(buttons) != 1:
            fail("no Logout button")
        press(buttons[0], "Logout")
        wait_line(lines, "callback logout_clicked")
        print("ok: %d texts" % len(labels))
    finally:
        proc.terminate()
        proc.wait(timeout=60)


if __name__ == "__main__":
    main()
