#!/usr/bin/python3
# A user at the site manager on a desktop, seen and driven through the accessibility interface
# (AT-SPI) and the pointer: the device list's "Konfiguracja sieci", a click on a device row of
# the editor, "Identyfikacja" and "Autokonfiguracja" from its "Edycja" menu, the result boxes
# read back cell by cell, and the editor closed with its changes saved.
#
#     netconfig_desktop.py PID FIRST SECOND
#
# PID is the site manager's process, FIRST the device row to identify, SECOND the
# concentrator's row. Prints one JSON object: the rows of each result box, a list of cells.
# Any step that does not come about in time ends it with exit code 1 and the step named.

import json
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TIMEOUT = 90


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            found = probe()
            if found:
                return found
        except GLib.Error:
            # The object went away under us: the window changed; look again.
            pass
        time.sleep(0.2)
    fail("timed out: " + what)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def showing(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def window(app, title):
    for i in range(app.get_child_count()):
        win = app.get_child_at_index(i)
        if win is not None and win.get_name() == title and showing(win):
            return win
    return None


def find(root, name, roles):
    for node in walk(root):
        if node.get_name() == name and node.get_role() in roles and showing(node):
            return node
    return None


def place(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return (box.x, box.y, box.width, box.height) if box.width > 0 and box.height > 0 else None


def click(node):
    """A click in the middle of Node, once the window manager has put its window in place."""
    name = node.get_name()
    settled = [None]

    def still():
        now, before = place(node), settled[0]
        settled[0] = now
        return now is not None and now == before

    wait_for("the place of " + name, still)
    x, y, width, height = settled[0]
    x, y = x + width // 2, y + height // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "click", "1"], check=True)


def choose(app, editor, menu, item):
    """The item of a menu of the editor's menu bar, by two clicks."""
    roles = {Atspi.Role.MENU_ITEM, Atspi.Role.MENU}
    click(wait_for("menu " + menu, lambda: find(editor, menu, roles)))
    entry = wait_for("menu item " + item, lambda: find(app, item, {Atspi.Role.MENU_ITEM}))
    wait_for("menu item " + item + " enabled",
             lambda: entry.get_state_set().contains(Atspi.StateType.ENABLED))
    click(entry)


LISTS = {Atspi.Role.TREE_TABLE, Atspi.Role.TABLE, Atspi.Role.TREE}


def rows_of(box):
    table = wait_for("list of " + box.get_name(),
                     lambda: next((n for n in walk(box) if n.get_role() in LISTS), None))
    columns = range(table.get_n_columns())
    return [[table.get_accessible_at(r, c).get_name() for c in columns]
            for r in range(table.get_n_rows())]


def gone(node):
    try:
        return not showing(node)
    except GLib.Error:
        return True


def has_list(node):
    return any(n.get_role() in LISTS for n in walk(node))


def answer(app, title, button):
    """Presses Button of the box titled Title; an OK box's list comes back as its rows."""
    listed = button == "OK"
    box = wait_for("box " + title,
                   lambda: next((w for w in [window(app, title)] if w and has_list(w) == listed),
                                None))
    rows = rows_of(box) if listed else None
    click(wait_for(button + " of " + title, lambda: find(box, button, {Atspi.Role.PUSH_BUTTON})))
    wait_for(title + " closed", lambda: gone(box))
    return rows


def focus_row(editor, name):
    """A click on the editor's row Name, until the tree shows it focused."""
    cells = {Atspi.Role.TABLE_CELL, Atspi.Role.TREE_ITEM, Atspi.Role.LIST_ITEM}
    row = wait_for("row " + name, lambda: find(editor, name, cells))
    click(row)
    marks = (Atspi.StateType.FOCUSED, Atspi.StateType.SELECTED)
    wait_for(name + " focused", lambda: any(row.get_state_set().contains(m) for m in marks))


def shown_windows(app):
    windows = (app.get_child_at_index(i) for i in range(app.get_child_count()))
    return [w for w in windows if w is not None and showing(w)]


def open_editor(app, pid):
    """"Konfiguracja sieci" of the device list, once the welcome form has left it alone and the
    window manager has made it the active window; a click that the list did not get (it came
    while the program was still starting) is made again."""
    title = "Orvix; Ustawienia komunikacji"
    for _ in range(5):
        devices = wait_for("the device list", lambda: window(app, title) or
                           window(app, "Orvix; Lista urządzeń"))
        if devices.get_name() == title:
            return devices
        wait_for("the device list alone and active",
                 lambda: window(app, title) or (shown_windows(app) == [devices] and
                                                devices.get_state_set().contains(
                                                    Atspi.StateType.ACTIVE)))
        editor = window(app, title)
        if editor is None:
            button = wait_for("Konfiguracja sieci", lambda: find(devices, "Konfiguracja sieci",
                                                                 {Atspi.Role.PUSH_BUTTON}))
            # The list may open reaching past the top of the screen, its tool bar out of
            # reach: moved down as a user would drag it.
            box = place(button)
            if box is None or box[0] < 0 or box[1] < 0:
                subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                "--name", "^Orvix; Lista", "windowmove", "--sync", "0", "0"],
                               check=False)
            click(button)
            end = time.monotonic() + 15
            while editor is None and time.monotonic() < end:
                time.sleep(0.2)
                editor = window(app, title)
        if editor is not None:
            return editor
    devices = window(app, "Orvix; Lista urządzeń")
    button = find(devices, "Konfiguracja sieci", {Atspi.Role.PUSH_BUTTON})
    fail("timed out: the editor; shown: %s; button %s %s; list %s" % (
        [(w.get_name(), w.get_role_name()) for w in shown_windows(app)],
        place(button), [str(x) for x in button.get_state_set().get_states()],
        place(devices)))


def main():
    pid, first, second = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    app = wait_for("the program on the accessibility bus", lambda: application(pid))
    editor = open_editor(app, pid)
    result = {}

    focus_row(editor, first)
    choose(app, editor, "Edycja", "Identyfikacja")
    result["identification"] = answer(app, "Test połączeń", "OK")

    focus_row(editor, second)
    choose(app, editor, "Edycja", "Autokonfiguracja")
    answer(app, "Automatyczna konfiguracja ustawień", "Tak")
    result["autoconfig"] = answer(app, "Automatyczna konfiguracja ustawień", "OK")

    choose(app, editor, "Plik", "Zamknij")
    answer(app, "Ustawienia komunikacji", "Tak")
    wait_for("the editor closed", lambda: window(app, "Orvix; Ustawienia komunikacji") is None)
    wait_for("the device list again", lambda: window(app, "Orvix; Lista urządzeń"))
    print(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    main()
