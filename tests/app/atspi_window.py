#!/usr/bin/env python3
"""Works a running program's window over AT-SPI, the way a screen reader does, for a test in
another process (on the program's session bus and display).

Usage: atspi_window.py TITLE COMMAND NAME
  shown NAME   waits until an element named NAME is in the window TITLE
  gone NAME    waits until no element named NAME is in it (the window itself must be there)
  centre NAME  waits for the element, turns the mouse wheel over the window until the element
               is in view, then prints the screen point at its middle: "x y"
  press NAME   waits for the button named NAME, then presses it by its accessible action
Exit status 0 once done; 1 with a line on stderr after the time limit.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
import pyatspi  # noqa: E402
from atspi_read import fail, settled, walk, TIMEOUT  # noqa: E402


def window(title):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for child in app:
            if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == title:
                return child
    return None


def elements(title, keep):
    """The window's elements for which `keep` holds, or None while the window is not there.
    Elements come and go as the window changes; a tree that changed under the walk is read
    again."""
    try:
        frame = window(title)
        if frame is None:
            return None
        nodes = []
        walk(frame, nodes)
        return [n for n in nodes if keep(n)]
    except Exception:  # noqa: BLE001 - an element that went away during the walk
        return None


def named(title, name):
    return elements(title, lambda n: n.name == name)


def wait_for(title, name, present):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        nodes = named(title, name)
        if nodes is not None and bool(nodes) == present:
            return nodes
        time.sleep(0.1)
    fail("%r %s in the window %r" % (name, "never showed" if present else "did not go away", title))


def middle(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def in_view(title, name):
    """The middle of the element once it is inside the window, turning the wheel over the
    window as a person scrolls a page to reach it."""
    frame = window(title).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for _ in range(40):
        x, y = settled(lambda: middle(wait_for(title, name, True)[0]), name)
        if y < frame.y + frame.height - 20:
            return x, y
        subprocess.run(["xdotool", "mousemove", str(frame.x + frame.width // 2),
                        str(frame.y + frame.height // 2), "click", "5"], check=True, timeout=20)
    fail("%r stays out of view" % name)


def main():
    title, command, name = sys.argv[1:4]
    if command == "shown":
        wait_for(title, name, True)
    elif command == "gone":
        wait_for(title, name, False)
    elif command == "centre":
        wait_for(title, name, True)
        print("%d %d" % in_view(title, name))
    elif command == "press":
        buttons = [n for n in wait_for(title, name, True)
                   if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        if not buttons:
            fail("%r is not a button" % name)
        action = buttons[0].queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        if "press" not in names:
            fail("%r has no press action: %r" % (name, names))
        action.doAction(names.index("press"))
    else:
        fail("unknown command %r" % command)


if __name__ == "__main__":
    main()
