#!/usr/bin/env python3
"""Reads the dashboard over AT-SPI the way a screen reader does, from another process.

Usage: dashboard_atspi.py PROBE  (run on a private session bus and display)
The texts must be labels carrying their text, the last text a read-only text field whose
content is the text, and the record and copy buttons must not show up at all.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pyatspi  # noqa: E402
from atspi_read import TIMEOUT, fail, walk  # noqa: E402

TEXTS = ["Language:", "ru-RU", "en-US", "Russian (Russia)", "\u25bc", "Press to record",
         "Hotkey: Ctrl+F11", "Last recognized text", "\u2022 14:03:07", "\U0001f4cb"]


def read_tree(name):
    deadline = time.monotonic() + TIMEOUT
    nodes = []
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                nodes = []
                walk(app, nodes)
                labels = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
                if all(t in labels for t in TEXTS):
                    return nodes
        time.sleep(0.2)
    labels = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
    fail("texts missing: %r; labels: %r" % ([t for t in TEXTS if t not in labels], labels))


def main():
    proc = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "shown":
            fail("the probe did not show its window")
        nodes = read_tree("ui_dashboard_probe")
        fields = [n for n in nodes if n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)]
        if not fields:
            fail("no text field for the last text")
        text = fields[0].queryText()
        content = text.getText(0, text.characterCount)
        if content != "Hello from the hub":
            fail("text field reads %r" % content)
        states = fields[0].getState()
        if not states.contains(pyatspi.STATE_READ_ONLY):
            fail("the last text is not read-only: %r" % [str(s) for s in states.getStates()])
        unnamed = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and not n.name]
        if unnamed:
            fail("%d buttons without a label" % len(unnamed))
        print("ok: %d nodes" % len(nodes))
    finally:
        proc.terminate()
        proc.wait(timeout=60)


if __name__ == "__main__":
    main()
