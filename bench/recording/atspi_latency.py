#!/usr/bin/env python3
"""Times how long the program's window takes to answer a screen reader, from another process.

Usage: atspi_latency.py TITLE SECONDS
Finds the window TITLE, then for SECONDS reads its whole element tree (every element's name
and role, as a screen reader does when it looks for something) every quarter of a second and
prints the seconds each reading took, one line each. A reading that fails (a call that timed
out, an element that went away) prints its time too, with " failed".
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("ZYQ_SOURCE_DIR", "."), "tests", "ui"))
sys.path.insert(0, os.path.join(os.environ.get("ZYQ_SOURCE_DIR", "."), "tests", "app"))
from atspi_read import walk  # noqa: E402
from atspi_window import window  # noqa: E402


def main():
    title, seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + 30
    frame = None
    while frame is None and time.monotonic() < deadline:
        frame = window(title)
        if frame is None:
            time.sleep(0.2)
    if frame is None:
        print("no window %r" % title, file=sys.stderr)
        sys.exit(1)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        failed = ""
        try:
            nodes = []
            walk(frame, nodes)
            for n in nodes:
                n.name
                n.getRole()
        except Exception:  # noqa: BLE001 - a call that timed out or an element that went away
            failed = " failed"
        took = time.monotonic() - start
        print("%.3f%s" % (took, failed), flush=True)
        time.sleep(max(0.0, 0.25 - took))


if __name__ == "__main__":
    main()
