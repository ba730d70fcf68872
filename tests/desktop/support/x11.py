"""Keys pressed through XTest and a window's maps heard from the X server, with the moment of
each to the millisecond: no helper process to start, no polling.

Each object holds its own display connection, used by one thread only.
"""

import ctypes
import ctypes.util
import os
import threading
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_x11.XInitThreads()
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

_STRUCTURE_NOTIFY_MASK = 1 << 17
_MAP_NOTIFY = 19
_UNMAP_NOTIFY = 18


def _open():
    display = _x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the display")
    return display


class Keyboard:
    """Key chords sent as a person types them: all keys down in order, held, up in reverse."""

    def __init__(self):
        self._display = _open()

    def close(self):
        _x11.XCloseDisplay(self._display)

    def _codes(self, chord):
        codes = []
        for name in chord.split("+"):
            name = {"ctrl": "Control_L", "shift": "Shift_L", "space": "space", "escape": "Escape"}.get(name, name)
            code = _x11.XKeysymToKeycode(self._display, _x11.XStringToKeysym(name.encode()))
            if not code:
                raise ValueError("no key for %r" % name)
            codes.append(code)
        return codes

    def down(self, chord):
        """Answers the monotonic time at which the server had every key down."""
        for code in self._codes(chord):
            _xtst.XTestFakeKeyEvent(self._display, code, 1, 0)
        _x11.XSync(self._display, 0)
        return time.monotonic()

    def up(self, chord):
        for code in reversed(self._codes(chord)):
            _xtst.XTestFakeKeyEvent(self._display, code, 0, 0)
        _x11.XSync(self._display, 0)

    def press(self, chord, hold=0.1):
        down = self.down(chord)
        time.sleep(hold)
        self.up(chord)
        return down


class MapWatch:
    """Every map and unmap of one window as (monotonic time, True for a map), heard on a thread
    of its own from the moment it is made."""

    def __init__(self, window):
        self._display = _open()
        self._lock = threading.Lock()
        self._events = []
        self._changed = threading.Condition(self._lock)
        _x11.XSelectInput(self._display, int(window), _STRUCTURE_NOTIFY_MASK)
        _x11.XSync(self._display, 0)
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        import select
        event = (ctypes.c_long * 24)()
        fd = _x11.XConnectionNumber(self._display)
        while not self._stop:
            if not _x11.XPending(self._display):
                select.select([fd], [], [], 0.1)
                continue
            _x11.XNextEvent(self._display, event)
            kind = ctypes.c_int.from_buffer(event).value
            if kind in (_MAP_NOTIFY, _UNMAP_NOTIFY):
                with self._changed:
                    self._events.append((time.monotonic(), kind == _MAP_NOTIFY))
                    self._changed.notify_all()

    def close(self):
        self._stop = True
        self._thread.join()
        _x11.XCloseDisplay(self._display)

    def events(self):
        with self._lock:
            return list(self._events)

    def mapped_after(self, moment):
        """The time of the first map after `moment`, else None."""
        return next((t for t, mapped in self.events() if mapped and t >= moment), None)

    def wait_mapped_after(self, moment, timeout):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = next((t for t, mapped in self._events if mapped and t >= moment), None)
                left = deadline - time.monotonic()
                if found is not None or left <= 0:
                    return found
                self._changed.wait(left)
