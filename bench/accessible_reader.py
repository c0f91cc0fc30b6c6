#!/usr/bin/python3
# The accessibility client of bench_print, through AT-SPI as the desktop tests reach the
# program:
#   accessible_reader.py listen    listens to every event of the desktop until ended; prints
#                                  "listening" once it does
#   accessible_reader.py PID       walks every node that program PID offers, reading each
#                                  one's name and role; prints "<nodes> <seconds>"
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def listen():
    listener = Atspi.EventListener.new(lambda event: None)
    for kind in ("object:", "window:", "focus:"):
        listener.register(kind)
    print("listening", flush=True)
    Atspi.event_main()


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def read(pid):
    desktop = Atspi.get_desktop(0)
    deadline = time.time() + 60
    while time.time() < deadline:
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                start = time.time()
                nodes = 0
                for node in walk(app):
                    node.get_name()
                    node.get_role()
                    nodes += 1
                print(nodes, time.time() - start, flush=True)
                return
        time.sleep(0.2)
    print(0, 0, flush=True)


if sys.argv[1] == "listen":
    listen()
else:
    read(int(sys.argv[1]))
