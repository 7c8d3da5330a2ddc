#!/usr/bin/python3
"""A small GTK window that offers one file (text/uri-list) to whatever it is dragged onto.

Runs with the system's Python, which has GTK's introspection bindings. Argument: the file.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402  (after the versions)


def main():
    uri = Gio.File.new_for_path(sys.argv[1]).get_uri()
    window = Gtk.Window(title="kvo-drag-source")
    window.set_default_size(160, 120)
    window.move(1700, 40)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()
    area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris([uri]))
    area.connect("drag-end", lambda *_: print("DRAG_END", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("READY", flush=True)
    Gtk.main()


if __name__ == "__main__":
    main()
