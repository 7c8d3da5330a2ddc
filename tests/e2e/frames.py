"""What a window shows on an X display, read straight from the server (libX11 through ctypes), fast
enough to sample the frames of a window while it opens."""
import collections
import ctypes
import ctypes.util
import time

_X = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X.XDefaultRootWindow.restype = ctypes.c_ulong
_X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_X.XFree.argtypes = [ctypes.c_void_p]
_X.XGetImage.restype = ctypes.c_void_p
_X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                         ctypes.c_ulong, ctypes.c_int]
_X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X.XSetErrorHandler.restype = ctypes.c_void_p
_X.XSetErrorHandler.argtypes = [ctypes.c_void_p]

_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_ZPIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


_X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
_IS_VIEWABLE = 2


class Screen:
    """A connection to `display` (":N")."""

    def __init__(self, display):
        self.display = _X.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        _X.XSetErrorHandler(ctypes.cast(_ignore_errors, ctypes.c_void_p))
        self.root = _X.XDefaultRootWindow(self.display)

    def close(self):
        _X.XCloseDisplay(self.display)

    def shown_windows(self, managed_only=False, clients=False):
        """(window, width, height) of each top-level window that is mapped, viewable and on the screen;
        `managed_only`: not those that bypass the window manager (pop-ups, off-screen helpers);
        `clients`: also the windows inside those (a window manager's frames hold the programs' windows)."""
        found = []
        for window, attributes in self._children(self.root):
            if (attributes.map_state == _IS_VIEWABLE and attributes.x >= 0 and attributes.y >= 0
                    and not (managed_only and attributes.override_redirect)):
                found.append((window, attributes.width, attributes.height))
                if clients:
                    found += [(inner, a.width, a.height) for inner, a in self._children(window)
                              if a.map_state == _IS_VIEWABLE]
        return found

    def _children(self, window):
        """(child, attributes) of each child of `window`, bottom first."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _X.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        for i in range(count.value):
            attributes = _WindowAttributes()
            if _X.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes)):
                found.append((children[i], attributes))
        if children:
            _X.XFree(children)
        return found

    def pixels(self, window, width, height, x=0, y=0):
        """The window's pixels (those of the region at x, y when given) as bytes, 4 a pixel in the
        order blue, green, red, unused; None when the window is gone."""
        pointer = _X.XGetImage(self.display, window, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
        if not pointer:
            return None
        image = ctypes.cast(pointer, ctypes.POINTER(_Image)).contents
        if image.bits_per_pixel != 32:
            image.destroy_image(pointer)
            raise RuntimeError(f"{image.bits_per_pixel} bits a pixel: the display should be 24-bit")
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        image.destroy_image(pointer)
        return data


class Frame:
    """Every `step`-th pixel of a window's picture, kept as three channel strings."""

    def __init__(self, data, step=7):
        self.red, self.green, self.blue = data[2::4 * step], data[1::4 * step], data[0::4 * step]

    def shares(self):
        """The share of each colour, most common first, as ((r, g, b), share)."""
        counts = {}
        for colour in zip(self.red, self.green, self.blue):
            counts[colour] = counts.get(colour, 0) + 1
        total = len(self.red) or 1
        return sorted(((colour, n / total) for colour, n in counts.items()), key=lambda item: -item[1])

    def top_share(self):
        """The share of the most common colour, from every eighth kept pixel (quick)."""
        counts = collections.Counter(zip(self.red[::8], self.green[::8], self.blue[::8]))
        return counts.most_common(1)[0][1] / max(1, len(self.red[::8])) if counts else 0.0

    def share_near(self, colour, tolerance=4):
        """The share of pixels within `tolerance` of `colour` in each channel."""
        return sum(n for c, n in self.shares() if all(abs(a - b) <= tolerance for a, b in zip(c, colour)))

    def light_share(self, level=0xB0):
        """The share of pixels whose three channels are all at least `level`."""
        light = sum(1 for r, g, b in zip(self.red, self.green, self.blue) if r >= level and g >= level and b >= level)
        return light / (len(self.red) or 1)


class _DamageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong)]


class FrameCounter:
    """Counts the frames drawn into a window: X damage reports, those closer together than
    `merge_ms` taken as one frame (a frame may reach the server in several requests)."""

    _DAMAGE_REPORT_NON_EMPTY = 3

    def __init__(self, display, window, merge_ms=4.0):
        self._damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
        self._damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                       ctypes.POINTER(ctypes.c_int)]
        self._damage.XDamageCreate.restype = ctypes.c_ulong
        self._damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self._damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self._damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        _X.XPending.argtypes = [ctypes.c_void_p]
        _X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        _X.XFlush.argtypes = [ctypes.c_void_p]
        self.display = _X.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self._damage.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self._notify = event_base.value  # XDamageNotify is the extension's first event
        self._handle = self._damage.XDamageCreate(self.display, window, self._DAMAGE_REPORT_NON_EMPTY)
        self._merge = merge_ms / 1000
        _X.XFlush(self.display)

    def count(self, seconds):
        """Frames drawn over the next `seconds`."""
        event = ctypes.create_string_buffer(192)
        frames, last = 0, None
        self._drain(event)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while _X.XPending(self.display):
                _X.XNextEvent(self.display, event)
                if ctypes.cast(event, ctypes.POINTER(_DamageEvent)).contents.type != self._notify:
                    continue
                now = time.monotonic()
                if last is None or now - last > self._merge:
                    frames += 1
                last = now
                self._damage.XDamageSubtract(self.display, self._handle, 0, 0)
                _X.XFlush(self.display)
            time.sleep(0.001)
        return frames

    def _drain(self, event):
        self._damage.XDamageSubtract(self.display, self._handle, 0, 0)
        _X.XSync(self.display, 0)
        while _X.XPending(self.display):
            _X.XNextEvent(self.display, event)

    def close(self):
        self._damage.XDamageDestroy(self.display, self._handle)
        _X.XCloseDisplay(self.display)
