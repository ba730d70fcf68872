"""A test-owned StatusNotifierWatcher on the session bus, and clicks on a tray
menu through its com.canonical.dbusmenu object.

    with StatusNotifierWatcher() as watcher:     # before or after the program starts
        item = watcher.wait_for_item()           # the first registered tray icon
        item.menu()                              # [MenuEntry(id, label, enabled, ...), ...]
        item.click("Settings…")                  # by label, exact or up to the first "  ("
        item.entry("Show icon at text cursor").checked
        item.click(PROGRAM_LABELS["quit"], ends_program=True)  # English labels by item id

Runs its own GLib loop on a thread, so the test may block meanwhile. XEmbedTray runs an X11 tray
for the fallback icon of a desktop without such a host.
Debian's interpreter: /usr/bin/python3 (python3-gi).
"""
import ctypes
import subprocess
import threading
from dataclasses import dataclass

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from waiting import poll  # noqa: E402

# The program's menu texts in English (no labels sent by the page yet), by item id.
PROGRAM_LABELS = {
    "permission": "✓ Penvasto is ready",
    "open": "Open Penvasto",
    "toggle": "Show icon at text cursor",
    "settings": "Settings…",
    "welcome": "How to use Penvasto",
    "update": "Check for Updates…",
    "quit": "Quit Penvasto",
}

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def wait_until(condition, timeout=10.0, what="condition"):
    """Polls `condition` until it answers something true; fails after `timeout` seconds."""
    return poll(condition, what, timeout, 0.02)


@dataclass
class MenuEntry:
    id: int          # the dbusmenu id (not the program's item id)
    label: str
    enabled: bool
    visible: bool
    separator: bool
    checkable: bool
    checked: bool


class TrayItem:
    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path

    def prop(self, prop_name):
        reply = self.bus.call_sync(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (ITEM_IFACE, prop_name)), GLib.VariantType("(v)"),
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def _menu_call(self, method, args, reply_type):
        return self.bus.call_sync(self.name, self.prop("Menu"), MENU_IFACE, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def menu(self):
        """The top-level entries, in order."""
        _revision, (_root, _props, children) = self._menu_call(
            "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        entries = []
        for child_id, props, _grandchildren in children:
            entries.append(MenuEntry(
                id=child_id,
                label=props.get("label", "").replace("__", "\0").replace("_", "").replace("\0", "_"),
                enabled=props.get("enabled", True),
                visible=props.get("visible", True),
                separator=props.get("type") == "separator",
                checkable=props.get("toggle-type") == "checkmark",
                checked=props.get("toggle-state", 0) == 1,
            ))
        return entries

    def labels(self):
        return [e.label for e in self.menu() if e.visible]

    def entry(self, label):
        """The entry whose label is `label`, or begins with it followed by two blanks
        (the "open" item carries its shortcut after them)."""
        for e in self.menu():
            if e.label == label or e.label.startswith(label + "  "):
                return e
        raise AssertionError(f"no tray entry {label!r} in {self.labels()}")

    def click(self, label, ends_program=False):
        """A click on the entry; one that ends the program may end it before its answer to the
        click is sent, which the bus then reports as no reply."""
        e = self.entry(label)
        try:
            self._menu_call("Event", GLib.Variant("(isvu)", (e.id, "clicked", GLib.Variant("i", 0), 0)), None)
        except GLib.Error as error:
            if not (ends_program and "NoReply" in error.message):
                raise


class StatusNotifierWatcher:
    """Owns org.kde.StatusNotifierWatcher on the session bus and records the
    tray icons that register with it; it also reports a host, so indicators
    export their menu instead of falling back to an X11 icon."""

    def __init__(self, refuse=0, address=None):
        """`refuse`: how many registrations to answer with an error first, as a host not ready yet does.
        `address`: another session bus than this process's own (that of a session started inside it)."""
        self.items = []  # [(bus name, object path)]
        self._address = address
        self._refuse = refuse  # registrations answered with an error before one is taken
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._error = None
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        self._ready.wait(10)
        if self._error:
            raise self._error
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self._thread.is_alive() and self._loop is not None:
            # Given back with an answer: the bus frees a closed connection's names
            # only when it gets round to it, and the next watcher asks at once.
            # A bus of another session may have ended with it.
            if not self.bus.is_closed():
                self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                                   GLib.Variant("(s)", (WATCHER,)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
            self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
            self._thread.join(5)
            if not self.bus.is_closed():
                self.bus.close_sync(None)

    def _serve(self):
        self._loop = None
        self._context = GLib.MainContext()
        self._context.push_thread_default()
        try:
            # A connection of its own: closing it at the end lets the name go for the next watcher.
            address = self._address or Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            self.bus = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
            self.bus.register_object("/StatusNotifierWatcher", info, self._on_call, self._on_get, None)
            owned = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", (WATCHER, 4)), GLib.VariantType("(u)"),
                                       Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
            if owned != 1:
                raise RuntimeError(f"could not own {WATCHER} (answer {owned})")
            self._loop = GLib.MainLoop.new(self._context, False)
        except Exception as e:  # reported to the test's thread
            self._error = e
        self._ready.set()
        if self._loop is not None:
            self._loop.run()

    def _on_call(self, bus, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            if self._refuse > 0:
                self._refuse -= 1
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "the host is not ready")
                return
            service = params.unpack()[0]
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self._lock:
                self.items.append(item)
            bus.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _on_get(self, bus, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [n + p for n, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def wait_for_item(self, timeout=20.0):
        # The program registers within seconds even when its indicator library
        # misses this watcher (the tray then registers it after 3 s).
        def first():
            with self._lock:
                return self.items[0] if self.items else None
        name, path = wait_until(first, timeout, "a tray icon to register")
        return TrayItem(self.bus, name, path)


class XEmbedTray:
    """trayer, an XEmbed system tray, on the session's display: the tray that an indicator's
    fallback icon docks into when no StatusNotifier host is on the bus.

        with XEmbedTray():            # returns once the tray owns the screen's tray selection
            ...
    """

    def __enter__(self):
        self.process = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                         "--height", "24", "--SetDockType", "true"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(xembed_tray_owner, what="trayer to own the tray selection")
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def xembed_tray_owner():
    """The X window that owns the display's first screen's system-tray selection, 0 for none."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display")
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
    finally:
        x11.XCloseDisplay(display)


def shown_windows(pid):
    """The X windows of process `pid` that show on the screen (a docked tray icon among them)."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                          capture_output=True, text=True).stdout.split()
