"""When each press and move reached the X server: the server's own time of
every raw pointer event (XInput 2.2), read over a connection of our own.
Raw events reach the root window whatever grabs the page's window holds.

The server stamps events from CLOCK_MONOTONIC in milliseconds (32 bits), the
clock time.monotonic() reads, so `monotonic(t)` puts them on the bench's own
clock."""
import ctypes
import threading
import time

XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion = 15, 16, 17
GenericEvent = 35
XIAllMasterDevices = 1


class XIEventMask(ctypes.Structure):
    _fields_ = [("deviceid", ctypes.c_int), ("mask_len", ctypes.c_int),
                ("mask", ctypes.POINTER(ctypes.c_ubyte))]


class XGenericEventCookie(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("extension", ctypes.c_int),
                ("evtype", ctypes.c_int), ("cookie", ctypes.c_uint), ("data", ctypes.c_void_p)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("cookie", XGenericEventCookie),
                ("pad", ctypes.c_long * 24)]


class XIValuatorState(ctypes.Structure):
    _fields_ = [("mask_len", ctypes.c_int), ("mask", ctypes.POINTER(ctypes.c_ubyte)),
                ("values", ctypes.POINTER(ctypes.c_double))]


class XIRawEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("extension", ctypes.c_int),
                ("evtype", ctypes.c_int), ("time", ctypes.c_ulong), ("deviceid", ctypes.c_int),
                ("sourceid", ctypes.c_int), ("detail", ctypes.c_int), ("flags", ctypes.c_int),
                ("valuators", XIValuatorState), ("raw_values", ctypes.POINTER(ctypes.c_double))]


IOErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


def _park(display):
    while True:
        time.sleep(3600)


def monotonic(server_ms, near=None):
    """The server's 32-bit millisecond stamp as a time.monotonic() reading,
    taking the wrap nearest to `near` (now by default)."""
    near = time.monotonic() if near is None else near
    span = 2 ** 32
    base = int(near * 1000) - int(near * 1000) % span
    cands = [base - span + server_ms, base + server_ms, base + span + server_ms]
    return min(cands, key=lambda c: abs(c - near * 1000)) / 1000.0


class RawInput:
    """Every raw press, release and move of the master pointer, as
    (kind, server time as monotonic seconds, x, y, received at). The position
    is the pointer's once the event was handled: XTest moves are absolute."""

    def __init__(self, display):
        self.x = x = ctypes.CDLL("libX11.so.6")
        self.xi = xi = ctypes.CDLL("libXi.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XGetEventData.argtypes = [ctypes.c_void_p, ctypes.POINTER(XGenericEventCookie)]
        x.XFreeEventData.argtypes = [ctypes.c_void_p, ctypes.POINTER(XGenericEventCookie)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_char_p] + [ctypes.POINTER(ctypes.c_int)] * 3
        xi.XIQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int)]
        xi.XISelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                      ctypes.POINTER(XIEventMask), ctypes.c_int]
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError(f"cannot open display {display}")
        op, ev, er = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        if not x.XQueryExtension(self.d, b"XInputExtension", ctypes.byref(op), ctypes.byref(ev),
                                 ctypes.byref(er)):
            raise RuntimeError("the X server has no XInput")
        self.opcode = op.value
        major, minor = ctypes.c_int(2), ctypes.c_int(2)
        if xi.XIQueryVersion(self.d, ctypes.byref(major), ctypes.byref(minor)) != 0:
            raise RuntimeError("the X server has no XInput 2.2")
        bits = (ctypes.c_ubyte * 4)()
        for e in (XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion):
            bits[e >> 3] |= 1 << (e & 7)
        mask = XIEventMask(XIAllMasterDevices, 4, bits)
        xi.XISelectEvents(self.d, x.XDefaultRootWindow(self.d), ctypes.byref(mask), 1)
        x.XFlush(self.d)
        # When the server goes, Xlib would end the whole process from this
        # thread; the thread stops instead and the bench reports.
        self._on_io_error = IOErrorHandler(_park)
        x.XSetIOErrorHandler(self._on_io_error)
        self.events = []
        self.lock = threading.Lock()
        self.where = [0.0, 0.0]
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        ev = XEvent()
        kinds = {XI_RawButtonPress: "press", XI_RawButtonRelease: "release",
                 XI_RawMotion: "move"}
        while True:
            self.x.XNextEvent(self.d, ctypes.byref(ev))
            got = time.monotonic()
            c = ev.cookie
            if c.type != GenericEvent or c.extension != self.opcode:
                continue
            if not self.x.XGetEventData(self.d, ctypes.byref(ev.cookie)):
                continue
            try:
                raw = ctypes.cast(ev.cookie.data, ctypes.POINTER(XIRawEvent)).contents
                kind = kinds.get(raw.evtype)
                if kind == "move":
                    v = raw.valuators
                    k = 0
                    for axis in range(min(2, v.mask_len * 8)):
                        if v.mask[axis >> 3] & (1 << (axis & 7)):
                            self.where[axis] = v.values[k]
                            k += 1
                stamp = monotonic(raw.time, got)
                if kind:
                    with self.lock:
                        self.events.append((kind, stamp, self.where[0], self.where[1], got))
            finally:
                self.x.XFreeEventData(self.d, ctypes.byref(ev.cookie))

    def since(self, index):
        with self.lock:
            return self.events[index:]

    def count(self):
        with self.lock:
            return len(self.events)


class Mover:
    """Pointer moves sent through XTest on a connection of our own: xdotool
    warps the pointer, and a warp makes no raw event to time it by. The steps
    and their spacing are a `Hand`'s."""

    def __init__(self, display):
        self.x = x = ctypes.CDLL("libX11.so.6")
        self.xt = xt = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XFlush.argtypes = [ctypes.c_void_p]
        xt.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_ulong]
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError(f"cannot open display {display}")

    def path(self, steps):
        """`steps` as (x, y, pause after) — each move at its own time, so a
        slow scheduler delays a move but never bunches the rest."""
        due = time.monotonic()
        for px, py, pause in steps:
            self.xt.XTestFakeMotionEvent(self.d, -1, int(px), int(py), 0)
            self.x.XFlush(self.d)
            due += pause
            left = due - time.monotonic()
            if left > 0:
                time.sleep(left)
