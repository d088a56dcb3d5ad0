"""The root window's pixels, read straight from the X server over a
connection of our own (a screenshot tool's conversions take far longer)."""
import ctypes


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Parts of the root window, read over a connection of our own."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.d)

    def region(self, box):
        x, y, w, h = box
        img = self.x.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return b""
        i = img.contents
        out = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        self.x.XDestroyImage(img)
        return out

    def rgb(self, box):
        """The box as (width, height, rgb bytes), rows packed."""
        x, y, w, h = box
        img = self.x.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            raise AssertionError("the root window could not be read")
        try:
            i = img.contents
            if i.bits_per_pixel != 32 or i.byte_order != 0:
                raise AssertionError(f"unexpected root format: {i.bits_per_pixel} bpp")
            raw = ctypes.string_at(i.data, i.bytes_per_line * h)
            line = i.bytes_per_line
        finally:
            self.x.XDestroyImage(img)
        stride = w * 4
        if line != stride:
            raw = b"".join(raw[r * line:r * line + stride] for r in range(h))
        out = bytearray(w * h * 3)
        out[0::3], out[1::3], out[2::3] = raw[2::4], raw[1::4], raw[0::4]  # BGRX, low byte first
        return w, h, bytes(out)

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None

    def pixel(self, x, y):
        b = self.region((x, y, 1, 1))
        return (b[2], b[1], b[0]) if len(b) >= 3 else None  # BGRX
