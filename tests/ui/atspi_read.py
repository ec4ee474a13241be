#!/usr/bin/env python3
"""Reads the window over AT-SPI the way a screen reader does, from another process.

Usage: atspi_read.py PROBE  (run on a private session bus and display)
Starts PROBE with the sign-in modal, a signed-in user and a recording, then checks that every
text element exposes its text, every button its label and a press action, and that pressing
a button by that action fires the window's callback. The modal's Cancel strip shows as its
text (the pointer clicks it).
"""
import queue
import subprocess
import sys
import threading
import time

import pyatspi

TIMEOUT = 30


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def settled(read, what):
    """`read()` once two readings 0.2 s apart agree: a busy window may not have taken a turn of
    the wheel yet, and would move an element after a single reading of its place."""
    last = read()
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = read()
        if now == last:
            return now
        last = now
    fail("%r keeps moving" % what)


SHELL_STATE = ["--login", "1", "--logged-in", "Ann", "--recording", "--status", "Connecting to server..."]


def start_probe(path, args=SHELL_STATE):
    proc = subprocess.Popen([path, *args], stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()

    def pump():
        for line in proc.stdout:
            lines.put(line.strip())

    threading.Thread(target=pump, daemon=True).start()
    return proc, lines


def wait_line(lines, wanted):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        if line == wanted:
            return
    fail("no line %r from the probe" % wanted)


def find_app(name):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    fail("application %r not on the accessibility bus" % name)


def walk(node, out):
    if node is None:
        return
    out.append(node)
    for child in node:
        walk(child, out)


def nodes_of(app):
    # The tree fills in as the window is shown; wait until the overlay's buttons are there.
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        nodes = []
        walk(app, nodes)
        if any(n.getRole() == pyatspi.ROLE_PUSH_BUTTON for n in nodes):
            return nodes
        time.sleep(0.2)
    fail("no buttons in the accessibility tree")


def main():
    proc, lines = start_probe(sys.argv[1])
    try:
        wait_line(lines, "shown")
        app = find_app("ui_shell_probe")
        nodes = nodes_of(app)
        labels = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        for text in ["Dashboard", "Settings", "Help", "Connecting to server...", "Recording...", "U",
                     "Ann", "Authenticating...", "Please complete sign-in in your browser", "Cancel"]:
            if text not in labels:
                fail("text %r not exposed; texts: %r" % (text, labels))

        buttons = {n.name: n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON}
        for label in ["Open browser manually", "Copy URL to clipboard"]:
            if label not in buttons:
                fail("button %r not exposed; buttons: %r" % (label, list(buttons)))
        bars = [n for n in nodes if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]
        if not bars:
            fail("the busy indicator is not exposed as a progress indicator")
        if bars[0].name:
            fail("the busy indicator has a label of its own: %r" % bars[0].name)
        images = [n for n in nodes if n.getRole() in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_ICON)]
        if not images or images[0].name:
            fail("the logo is not an image without a label")

        for label, callback in [("Copy URL to clipboard", "copy_login_url"),
                                ("Open browser manually", "open_browser_manually")]:
            action = buttons[label].queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            default = next((i for i, n in enumerate(names) if n.lower() in ("press", "click")), None)
            if default is None:
                fail("%r has no press action: %r" % (label, names))
            action.doAction(default)
            wait_line(lines, "callback " + callback)
        print("ok: %d texts, %d buttons" % (len(labels), len(buttons)))
    finally:
        proc.terminate()
        proc.wait(timeout=60)


if __name__ == "__main__":
    main()
