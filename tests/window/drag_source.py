"""A small GTK window that offers what its arguments name as a drag source.

  drag_source.py TITLE uri URI...   file items (text/uri-list)
  drag_source.py TITLE text TEXT    plain text only

A drag started on the window with the mouse is a real XDND drag, as from a
file manager. It prints a line at each stage: "ready" once the window is
mapped, "accepted" when a target under the pointer takes the drop, "failed"
when a drop was refused, "done" when the drag has ended.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    title, kind, items = sys.argv[1], sys.argv[2], sys.argv[3:]
    window = Gtk.Window(title=title)
    window.set_default_size(160, 80)
    window.move(20, 20)
    label = Gtk.EventBox()
    label.add(Gtk.Label(label="drag me"))
    window.add(label)
    targets = Gtk.TargetList.new([])
    if kind == "uri":
        targets.add_uri_targets(0)
    else:
        targets.add_text_targets(1)
    label.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    label.drag_source_set_target_list(targets)

    def on_get(_widget, _context, data, info, _time):
        if info == 0:
            data.set_uris(items)
        else:
            data.set_text(" ".join(items), -1)

    def on_begin(_widget, context):
        context.connect("action-changed", lambda _c, action: say("accepted") if action else None)

    label.connect("drag-data-get", on_get)
    label.connect("drag-begin", on_begin)
    label.connect("drag-failed", lambda *_: say("failed") or False)
    label.connect("drag-end", lambda *_: say("done"))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: say("ready"))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
