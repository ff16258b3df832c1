#!/usr/bin/env python3
"""Asks the X window titled TITLE to close, as a window manager's close
button does (a WM_DELETE_WINDOW message), for the demo to play the user.

Usage: x11-close-window.py TITLE   (on $DISPLAY; exit 1 when no such window)

Only the Python standard library: Xlib is reached through ctypes.
"""
import ctypes
import ctypes.util
import sys

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def load_xlib():
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = Window
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XInternAtom.restype = Atom
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                 ctypes.c_int]
    xlib.XQueryTree.argtypes = [
        ctypes.c_void_p, Window, ctypes.POINTER(Window),
        ctypes.POINTER(Window), ctypes.POINTER(ctypes.POINTER(Window)),
        ctypes.POINTER(ctypes.c_uint)]
    xlib.XFetchName.argtypes = [ctypes.c_void_p, Window,
                                ctypes.POINTER(ctypes.c_char_p)]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int,
                                ctypes.c_long, ctypes.POINTER(Event)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return xlib


def find_titled(xlib, display, window, title):
    """The window titled `title` at or below `window`, or None."""
    name = ctypes.c_char_p()
    if xlib.XFetchName(display, window, ctypes.byref(name)) and name.value:
        found = name.value.decode("utf-8", "replace") == title
        xlib.XFree(name)
        if found:
            return window
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not xlib.XQueryTree(display, window, ctypes.byref(root),
                           ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count)):
        return None
    try:
        for i in range(count.value):
            found = find_titled(xlib, display, children[i], title)
            if found:
                return found
    finally:
        if children:
            xlib.XFree(children)
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    xlib = load_xlib()
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("x11-close-window: cannot open the display")
    window = find_titled(xlib, display, xlib.XDefaultRootWindow(display),
                         sys.argv[1])
    if not window:
        xlib.XCloseDisplay(display)
        sys.exit(1)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


if __name__ == "__main__":
    main()
