#!/usr/bin/env python3
"""Reads the help and templates pages over AT-SPI the way a screen reader does.

Usage: atspi_pages.py PROBE  (run on a private session bus and display)
Shows each page in Russian and checks that every text of the page is exposed with the text it
shows, and that the add button is a button with a press action.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pyatspi  # noqa: E402
from atspi_read import TIMEOUT, fail, find_app, start_probe, walk, wait_line  # noqa: E402

HELP = ["Как пользоваться ZYQ", "1", "Выберите микрофон в Настройках", "2",
        "Нажмите кнопку записи или горячую клавишу", "3",
        "Говорите чётко — текст будет появляться автоматически там, где у вас установлена каретка",
        "Горячая клавиша", "Ctrl+F11", "Включить/выключить запись", "Советы",
        "Говорите в ровном темпе для лучшего распознавания",
        "Используйте тихое помещение, чтобы уменьшить фоновый шум",
        "Расположите микрофон ближе ко рту"]
TEMPLATES = ["Шаблоны фраз", "Как работают шаблоны",
             "Введите сокращение (например, \"спс\") и нажмите Ctrl, чтобы развернуть его в полную "
             "фразу (например, \"Спасибо большое!\").",
             "Ваши шаблоны", "Пока нет шаблонов. Нажмите \"+ Добавить шаблон\", чтобы создать."]


def labels_once_shown(app, last):
    # The tree fills in as the window is shown; wait for the page's last text.
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        nodes = []
        walk(app, nodes)
        labels = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        if last in labels:
            return nodes, labels
        time.sleep(0.2)
    fail("text %r never exposed" % last)


def check(probe, page, texts):
    proc, lines = start_probe(probe, ["--lang", "ru", "--page", page])
    try:
        wait_line(lines, "shown")
        nodes, labels = labels_once_shown(find_app("ui_shell_probe"), texts[-1])
        for text in texts:
            if text not in labels:
                fail("%s: text %r not exposed; texts: %r" % (page, text, labels))
        # Buttons and their action names, read while the probe runs.
        buttons = {}
        for n in nodes:
            if n.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                action = n.queryAction()
                buttons[n.name] = [action.getName(i).lower() for i in range(action.nActions)]
        return buttons
    finally:
        proc.terminate()
        proc.wait(timeout=60)


def main():
    check(sys.argv[1], "help", HELP)
    buttons = check(sys.argv[1], "templates", TEMPLATES)
    actions = buttons.get("+ Добавить шаблон")
    if actions is None:
        fail("the add button is not exposed as a button; buttons: %r" % buttons)
    if not any(a in ("press", "click") for a in actions):
        fail("the add button has no press action: %r" % actions)
    print("ok")


if __name__ == "__main__":
    main()
