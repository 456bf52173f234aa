#!/usr/bin/env python3
"""Waits until the X display is in a given state, through libX11 and ctypes.

    xwait.py [--timeout S] ready                 the display accepts a connection
    xwait.py [--timeout S] wm                    an EWMH window manager is running
    xwait.py [--timeout S] selection NAME        a client owns the selection NAME
                                       (_NET_WM_CM_S0: a compositor; _NET_SYSTEM_TRAY_S0: a tray)
Exits 0 when the state is reached, 1 on time-out.
"""

import argparse
import ctypes
import ctypes.util
import sys
import time


class Xlib:
    """The few libX11 calls the harness needs; one display connection per instance."""

    def __init__(self):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        self.lib = lib = ctypes.CDLL(name)
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XGetSelectionOwner.restype = ctypes.c_ulong
        lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        self.dpy = None

    def open(self):
        if self.dpy is None:
            self.dpy = self.lib.XOpenDisplay(None)
        return self.dpy is not None

    def close(self):
        if self.dpy is not None:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None

    def atom(self, name):
        return self.lib.XInternAtom(self.dpy, name.encode(), 0)

    def selection_owner(self, name):
        return self.lib.XGetSelectionOwner(self.dpy, self.atom(name))

    def window_property(self, window, name):
        """The first item of a 32-bit property (window ids, cardinals), or None."""
        actual_type = ctypes.c_ulong()
        fmt = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.lib.XGetWindowProperty(
            self.dpy, window, self.atom(name), 0, 1, 0, 0, ctypes.byref(actual_type),
            ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        try:
            if status != 0 or fmt.value != 32 or count.value < 1 or not data.value:
                return None
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
        finally:
            if data.value:
                self.lib.XFree(data)

    def root(self):
        return self.lib.XDefaultRootWindow(self.dpy)

    def wm_running(self):
        check = self.window_property(self.root(), "_NET_SUPPORTING_WM_CHECK")
        return bool(check) and self.window_property(check, "_NET_SUPPORTING_WM_CHECK") == check


def reached(x, what, name):
    if not x.open():
        return False
    if what == "ready":
        return True
    if what == "wm":
        return x.wm_running()
    return x.selection_owner(name) != 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("what", choices=["ready", "wm", "selection"])
    parser.add_argument("name", nargs="?")
    args = parser.parse_args(argv)
    if args.what == "selection" and not args.name:
        parser.error("selection needs a NAME")
    x = Xlib()
    deadline = time.monotonic() + args.timeout
    try:
        while not reached(x, args.what, args.name):
            if time.monotonic() > deadline:
                return 1
            time.sleep(0.05)
        return 0
    finally:
        x.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
