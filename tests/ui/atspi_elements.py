#!/usr/bin/env python3
"""What each component of the window gives a screen reader, read over AT-SPI from another
process: how many elements of each role it exposes.

Usage: atspi_elements.py PROBE  (run on a private session bus and display)
For each window state of CASES the probe shows the window (a case may first click an element
with the pointer, as a user does); the window's elements, counted by role, must equal the sum
of COMPONENTS over the components that state shows. The hand-made controls (tiles, chips,
strips, the record and copy buttons, the slider, the picker's rows...) add no element of their
own: what a screen reader finds of them is their texts. No text offers an action.
"""
import collections
import subprocess
import sys
import time

import pyatspi

from atspi_read import TIMEOUT, fail, find_app, settled, start_probe, wait_line

# The roles a component's elements may have, by their AT-SPI roles. The standard drop-down's
# inner parts are its own and are not counted; scroll bars, the panels that hold scrolling
# content and the popup's own window belong to the toolkit, except where PANELS_COUNTED says.
ROLE_NAMES = {
    pyatspi.ROLE_LABEL: "text",
    pyatspi.ROLE_PUSH_BUTTON: "button",
    pyatspi.ROLE_CHECK_BOX: "switch",
    pyatspi.ROLE_TOGGLE_BUTTON: "switch",
    pyatspi.ROLE_COMBO_BOX: "combo box",
    pyatspi.ROLE_TEXT: "text input",
    pyatspi.ROLE_ENTRY: "text input",
    pyatspi.ROLE_PROGRESS_BAR: "progress indicator",
    pyatspi.ROLE_IMAGE: "image",
}
TOOLKIT_PARTS = {pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_PANEL, pyatspi.ROLE_DIALOG}

# The states whose panels count as elements: no component of these pages lists one, so a
# panel the template list exposes (an unnamed box around its rows) fails them.
PANELS_COUNTED = {"templates", "templates scrolled", "no templates"}

# The states whose views show scroll bars that screen readers must not find: these pages
# expose their texts (and the add button) alone, and the picker adds none to those of the
# dashboard beneath it, whether its list scrolls or not.
NO_SCROLL_BARS = {"help scrolled": None, "templates scrolled": None,
                  "picker open": "signed in and recording", "picker scrolled": "signed in and recording"}
BAR_COUNTS = {}

# Per component, the elements it exposes itself (its sub-components count on their own).
COMPONENTS = {
    "AppWindow": {"image": 1, "text": 4},  # the logo, three navigation labels, the status line
    "UserBadge": {"text": 2},
    "UpdateBanner": {"text": 3},
    "DashboardPage": {"text": 5, "text input": 1},
    "TemplatesPage": {"text": 4, "button": 1},
    "SettingsPage": {"text": 28, "combo box": 1, "switch": 2},
    "HelpPage": {"text": 14},
    "RecordingIndicator": {"text": 1},
    "ForgottenRecordingWarning": {"text": 5, "button": 2},
    "LoginModal": {"text": 1, "button": 2},
    "LoginWaiting": {"text": 2, "progress indicator": 1},
    "BrowserOpenFailed": {"text": 3},
    "SignInPrompt": {"text": 2},
    "RecordButton": {},
    "RecordButtonCaption": {"text": 1},
    "HotkeyHint": {"text": 1},
    "LastTextTime": {"text": 1},
    "DashboardSeparator": {},
    "RecentLanguageChip": {"text": 1},
    "LanguagePopup": {"text input": 1},
    "LanguagePopupRow": {"text": 1},
    "AccountSection": {"text": 3, "button": 1},
    "LanguageRestartNotice": {"text": 1},
    "TemplateList": {},
    "TemplateRow": {"text": 5},
    "TemplatesEmptyState": {"text": 1},
}

# Two languages, both as recent chips, and a last text (its copy glyph shows with it).
DASHBOARD = ["--languages", "--last-text", "Hello"]
DASHBOARD_PARTS = ["AppWindow", "DashboardPage", "RecentLanguageChip", "RecentLanguageChip", "DashboardSeparator"]
SIGNED_IN = ["--logged-in", "Ann"]
SETTINGS_PARTS = ["AppWindow", "UserBadge", "SettingsPage", "AccountSection"]

# (what, probe arguments, the element clicked first or None, the components shown)
CASES = [
    ("signed out with an update", ["--update", "9.9", *DASHBOARD], None,
     DASHBOARD_PARTS + ["UpdateBanner", "SignInPrompt"]),
    ("signed in and recording", [*SIGNED_IN, "--recording", "--last-text-time", "14:03:07", *DASHBOARD], None,
     DASHBOARD_PARTS + ["UserBadge", "RecordingIndicator", "RecordButton", "RecordButtonCaption", "HotkeyHint",
                        "LastTextTime"]),
    ("picker open", [*SIGNED_IN, *DASHBOARD], "\u25bc",
     DASHBOARD_PARTS + ["UserBadge", "RecordButton", "RecordButtonCaption", "HotkeyHint", "LanguagePopup",
                        "LanguagePopupRow", "LanguagePopupRow"]),
    ("picker scrolled", [*SIGNED_IN, *DASHBOARD, "--more-languages", "10"], "\u25bc",
     DASHBOARD_PARTS + ["UserBadge", "RecordButton", "RecordButtonCaption", "HotkeyHint", "LanguagePopup"]
     + ["LanguagePopupRow"] * 12),
    ("settings", [*SIGNED_IN, "--page", "settings"], None, SETTINGS_PARTS),
    ("settings after a language choice", [*SIGNED_IN, "--page", "settings"], "\u0420\u0443\u0441\u0441\u043a\u0438\u0439",
     SETTINGS_PARTS + ["LanguageRestartNotice"]),
    ("help", ["--page", "help"], None, ["AppWindow", "HelpPage"]),
    ("templates", ["--page", "templates", "--template", "ty", "thank you"], None,
     ["AppWindow", "TemplatesPage", "TemplateList", "TemplateRow"]),
    ("help scrolled", ["--page", "help", "--size", "580", "600"], None, ["AppWindow", "HelpPage"]),
    ("templates scrolled", ["--page", "templates", "--templates", "12", "--size", "580", "600"], None,
     ["AppWindow", "TemplatesPage", "TemplateList"] + ["TemplateRow"] * 12),
    ("no templates", ["--page", "templates"], None, ["AppWindow", "TemplatesPage", "TemplatesEmptyState"]),
    ("sign-in waiting", ["--page", "help", "--login", "1"], None,
     ["AppWindow", "HelpPage", "LoginModal", "LoginWaiting"]),
    ("browser failed", ["--page", "help", "--login", "2"], None,
     ["AppWindow", "HelpPage", "LoginModal", "BrowserOpenFailed"]),
    ("forgotten recording", ["--page", "help", "--warning", "5"], None,
     ["AppWindow", "HelpPage", "ForgottenRecordingWarning"]),
]


def elements(node, out):
    """The elements under `node`, without the inner parts of standard drop-downs."""
    for child in node:
        if child is None:
            continue
        out.append(child)
        if child.getRole() != pyatspi.ROLE_COMBO_BOX:
            elements(child, out)


def read(app, panels_count=False):
    """(counts by role, the elements' roles and names) of the application's tree, or None while
    it changes under the walk."""
    skipped = TOOLKIT_PARTS - {pyatspi.ROLE_PANEL} if panels_count else TOOLKIT_PARTS
    try:
        nodes = []
        elements(app, nodes)
        counted = [n for n in nodes if n.getRole() not in skipped and n.getRole() != pyatspi.ROLE_FRAME]
        roles = [(ROLE_NAMES.get(n.getRole(), n.getRoleName()), n.name) for n in counted]
        return collections.Counter(role for role, _ in roles), roles, counted
    except Exception:  # noqa: BLE001 - an element that went away during the walk
        return None


def expected(components):
    total = collections.Counter()
    for c in components:
        total.update(COMPONENTS[c])
    return +total


def named(app, name):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        got = read(app)
        if got:
            found = [n for n in got[2] if n.name == name]
            if found:
                return found[0]
        time.sleep(0.2)
    fail("no element named %r" % name)


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def xdotool(*args):
    # Without --sync: the click follows the move on one connection, so the server takes them in
    # order, and --sync's wait for the pointer can outlast any limit on a busy display.
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=20)


def click(app, name):
    """A user's click with the pointer in the middle of the element, after turning the wheel over
    the window until the element is in view."""
    node = named(app, name)
    frame = next(n for n in app if n is not None and n.getRole() == pyatspi.ROLE_FRAME)
    window = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for _ in range(40):
        x, y = settled(lambda: centre(node), name)
        if y < window.y + window.height - 40:
            break
        xdotool("mousemove", window.x + window.width // 2, window.y + window.height // 2, "click", "5")
    else:
        fail("%r stays out of view: %r" % (name, centre(node)))
    xdotool("mousemove", x, y, "click", "1")


def check(probe, what, args, first_click, components):
    want = expected(components)
    proc, lines = start_probe(probe, args)
    try:
        wait_line(lines, "shown")
        app = find_app("ui_shell_probe")
        if first_click:
            click(app, first_click)
        # The tree fills in as the window shows and follows the click.
        deadline = time.monotonic() + TIMEOUT
        got = None
        while time.monotonic() < deadline:
            got = read(app, what in PANELS_COUNTED) or got
            if got and +got[0] == want:
                break
            time.sleep(0.2)
        else:
            fail("%s: elements by role %r, expected %r; elements: %r"
                 % (what, dict(got[0]) if got else None, dict(want), got[1] if got else None))
        nodes = []
        elements(app, nodes)
        BAR_COUNTS[what] = sum(1 for n in nodes if n.getRole() == pyatspi.ROLE_SCROLL_BAR)
        if what in NO_SCROLL_BARS:
            allowed = BAR_COUNTS[NO_SCROLL_BARS[what]] if NO_SCROLL_BARS[what] else 0
            if BAR_COUNTS[what] != allowed:
                fail("%s: %d scroll bars exposed, %d expected" % (what, BAR_COUNTS[what], allowed))
        for node in got[2]:
            if node.getRole() == pyatspi.ROLE_LABEL:
                action = node.queryAction()
                acts = {action.getName(i) for i in range(action.nActions)} - {"SetFocus"}
                if acts:
                    fail("%s: the text %r offers %r" % (what, node.name, sorted(acts)))
    finally:
        proc.terminate()
        proc.wait(timeout=60)


def main():
    for what, args, first_click, components in CASES:
        check(sys.argv[1], what, args, first_click, components)
    print("ok: %d window states" % len(CASES))


if __name__ == "__main__":
    main()
