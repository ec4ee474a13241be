#!/usr/bin/env python3
"""Prints the last recognised text as a screen reader reads it: the content of the read-only
text field in the program's window, from another process.

Usage: atspi_last_text.py TITLE
Waits for the window TITLE and its text field, then prints the field's whole content (no line
break added). Exit status 1 with a line on stderr after the time limit.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
import pyatspi  # noqa: E402
from atspi_read import TIMEOUT, fail  # noqa: E402
from atspi_window import elements  # noqa: E402


def main():
    title = sys.argv[1]
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        fields = elements(title, lambda n: n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)
                          and n.getState().contains(pyatspi.STATE_READ_ONLY))
        if fields:
            text = fields[0].queryText()
            sys.stdout.write(text.getText(0, text.characterCount))
            return
        time.sleep(0.1)
    fail("no read-only text field in the window %r" % title)


if __name__ == "__main__":
    main()
