#!/usr/bin/env python3
"""Counts the pictures a window presents: the file holds their number.

Usage: frame_watch.py WINDOW FILE

The game presents a whole picture once a frame (its frame loop flips the back buffer every frame, the
picture changed or not), and every present redraws the window's whole client area on the display.
The display's damage reports show those redraws: a report (the rectangles of one drawing, cut by what
covers the window) that covers at least half the window is counted as one frame; smaller ones (the
display's own repaints of a part uncovered) are not. The file holds the number of frames presented
since the watch began, in decimal, replaced whole at each one (a reader sees the old number or the new).
Ends when the window is destroyed, at an X error, or when killed.
"""
import ctypes
import ctypes.util
import os
import sys

DAMAGE_REPORT_RAW_RECTANGLES = 0
DAMAGE_NOTIFY = 0
DESTROY_NOTIFY = 17
STRUCTURE_NOTIFY_MASK = 1 << 17


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", XRectangle), ("geometry", XRectangle)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent), ("pad", ctypes.c_long * 24)]


def load(name):
    path = ctypes.util.find_library(name) or "lib%s.so" % name
    return ctypes.CDLL(path)


def watch_damage(window, error_exit=0):
    """Opens the display and asks for the damage reports of the window and for its destruction.

    Returns Xlib, the display and the damage reports' event type. An X error (the window gone) ends
    the process with the code error_exit: the default handler would print and exit."""
    x11 = load("X11")
    damage = load("Xdamage")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_int)]
    damage.XDamageCreate.restype = ctypes.c_ulong
    damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]

    _error_exit[0] = error_exit
    x11.XSetErrorHandler(_on_error)

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("%s: no display" % os.path.basename(sys.argv[0]))
    event_base, error_base = ctypes.c_int(), ctypes.c_int()
    if not damage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
        sys.exit("%s: the display has no damage reports" % os.path.basename(sys.argv[0]))
    x11.XSelectInput(display, window, STRUCTURE_NOTIFY_MASK)
    damage.XDamageCreate(display, window, DAMAGE_REPORT_RAW_RECTANGLES)
    x11.XSync(display, 0)
    return x11, display, event_base.value + DAMAGE_NOTIFY


_error_exit = [0]


@ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
def _on_error(_display, _event):
    os._exit(_error_exit[0])


def main():
    window = int(sys.argv[1], 0)
    out = sys.argv[2]
    part = out + ".part"
    x11, display, damage_notify = watch_damage(window)

    trace = os.environ.get("FRAME_WATCH_TRACE")
    event = XEvent()
    covered = 0
    frames = 0
    while True:
        x11.XNextEvent(display, ctypes.byref(event))
        if event.type == DESTROY_NOTIFY:
            return
        if event.type != damage_notify:
            continue
        notify = event.damage
        area, whole = notify.area, notify.geometry
        covered += area.width * area.height
        if trace:
            sys.stderr.write("%d,%d %dx%d of %dx%d more=%d t=%d\n" % (area.x, area.y, area.width, area.height,
                                                                    whole.width, whole.height, notify.more,
                                                                    notify.timestamp))
        if notify.more:
            continue
        if 2 * covered >= whole.width * whole.height:
            frames += 1
            with open(part, "w") as f:
                f.write("%d\n" % frames)
            os.replace(part, out)
        covered = 0


if __name__ == "__main__":
    main()
