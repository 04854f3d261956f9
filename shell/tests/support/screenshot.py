#!/usr/bin/python3
# Saves a PNG of the X screen's top-left WIDTHxHEIGHT (the whole screen without them) to PATH.
#   screenshot.py PATH [WIDTH HEIGHT]
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

path = sys.argv[1]
root = Gdk.get_default_root_window()
w, h = root.get_width(), root.get_height()
if len(sys.argv) > 3:
    w, h = min(w, int(sys.argv[2])), min(h, int(sys.argv[3]))
pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, w, h)
if pixbuf is None:
    sys.exit("no picture of the screen")
pixbuf.savev(path, "png", [], [])
