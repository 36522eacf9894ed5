"""The harness's stand-in for a window manager: finding the program's window, resizing and
closing it, and pinging it (_NET_WM_PING) to tell whether the program's main loop answers, over
libX11 through ctypes."""

import ctypes
import ctypes.util
import re
import subprocess
import threading
import time


def find_window(title, timeout_s=30):
    """The id of the largest window named `title`."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        found = []
        for line in tree.splitlines():
            line = line.strip()
            # The window's own name, not its class: GDK's leader window, made before the window
            # and answering no ping, carries the program's class.
            if f'"{title}":' in line:
                size = re.search(r"\s(\d+)x(\d+)[+-]", line)
                area = int(size.group(1)) * int(size.group(2)) if size else 0
                found.append((area, line.split()[0]))
        if found:
            # The first listed of the largest: the tree lists the top of the stack first, which
            # is the newest window when an earlier run's window has not gone yet.
            return max(found, key=lambda f: f[0])[1]
        time.sleep(0.2)
    return None


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def xlib():
    """libX11 with the prototypes of the calls that stand in for a window manager here."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def resize_window(window_id, width, height):
    """Resizes the window as a window manager would."""
    x11 = xlib()
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    x11.XResizeWindow(display, int(window_id, 16), width, height)
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return True


def close_window(window_id):
    """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = xlib()
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    event = XClientMessage()
    event.type = 33  # ClientMessage
    event.send_event = 1
    event.display = display
    event.window = int(window_id, 16)
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, event.window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return True


# Xlib ends the process on an X error by default; a window that went away under a request (a
# ping to a window being replaced, say) is not the harness's failure to report that way.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


def ignore_x_errors():
    x11 = xlib()
    x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler(ctypes.cast(_X_ERROR_HANDLER, ctypes.c_void_p))


class WindowPinger:
    """Pings the window as a window manager does (_NET_WM_PING) every interval_s, from a thread
    with its own X connection. GDK answers a ping from the program's main loop, so a late or
    lost answer means the main loop was held. Use as a context manager; then `late(limit_s)` and
    `lost()` count the pings answered later than limit_s and those never answered."""

    def __init__(self, window_id, interval_s=0.1):
        self.window = int(window_id, 16)
        self.interval_s = interval_s
        self.sent = {}  # serial -> monotonic time sent
        self.latency = {}  # serial -> seconds until answered
        self._stop = threading.Event()
        self._thread = None

    def __enter__(self):
        ignore_x_errors()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self, grace_s=2.5):
        """Stops sending; waits up to grace_s for the answers to the last pings."""
        if self._thread is None:
            return
        self._grace_until = time.monotonic() + grace_s
        self._stop.set()
        self._thread.join()
        self._thread = None

    def _run(self):
        x11 = xlib()
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        display = x11.XOpenDisplay(None)
        if not display:
            return
        root = x11.XDefaultRootWindow(display)
        x11.XSelectInput(display, root, 1 << 19)  # SubstructureNotifyMask: GDK answers to the root
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ping = x11.XInternAtom(display, b"_NET_WM_PING", 0)
        serial = 0
        next_send = time.monotonic()
        answer = XClientMessage()
        while True:
            now = time.monotonic()
            if self._stop.is_set():
                if now > self._grace_until or len(self.latency) == len(self.sent):
                    break
            elif now >= next_send:
                serial += 1
                event = XClientMessage()
                event.type = 33  # ClientMessage
                event.send_event = 1
                event.display = display
                event.window = self.window
                event.message_type = protocols
                event.format = 32
                event.data[0] = ping
                event.data[1] = serial  # the timestamp field carries the serial back
                event.data[2] = self.window
                self.sent[serial] = now
                x11.XSendEvent(display, self.window, 0, 0, ctypes.byref(event))
                x11.XFlush(display)
                next_send += self.interval_s
            while x11.XPending(display) > 0:
                x11.XNextEvent(display, ctypes.byref(answer))
                if answer.type == 33 and answer.message_type == protocols and answer.data[0] == ping:
                    s = int(answer.data[1])
                    if s in self.sent and s not in self.latency:
                        self.latency[s] = time.monotonic() - self.sent[s]
            time.sleep(0.005)
        x11.XCloseDisplay(display)

    def lost(self):
        return len(self.sent) - len(self.latency)

    def late(self, limit_s=2.0):
        return sum(1 for t in self.latency.values() if t > limit_s)

    def worst(self):
        return max(self.latency.values(), default=0.0)

    def summary(self):
        return (f"{len(self.sent)} pings, {self.lost()} lost, {self.late()} later than 2 s, "
                f"worst {self.worst():.2f} s")
