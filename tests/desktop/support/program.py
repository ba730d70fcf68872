"""The built program in a desktop test session: start it with a home of its
own, find its X windows, read a page's text through AT-SPI, take screenshots.

Run with Debian's /usr/bin/python3 (python3-gi); the session (session.sh)
provides DISPLAY, the D-Bus session bus and the accessibility bus.
"""
import json
import os
import subprocess
import tempfile
import time
import warnings

import gi

gi.require_version('Atspi', '2.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Atspi, Gdk, GLib  # noqa: E402
from waiting import poll, stop  # noqa: E402

# get_text_iface is the call this AT-SPI (2.46) offers; its successor is newer.
warnings.filterwarnings('ignore', category=DeprecationWarning, module=__name__)

PROGRAM = os.environ.get('PENVASTO_PROGRAM', '')
IDENTIFIER = 'com.penvasto.desktop'
TITLE = 'Penvasto'


def wait_for(what, probe, timeout=30.0, step=0.05):
    """Polls `probe` until it answers something true; fails with `what`."""
    return poll(probe, what, timeout, step)


def open_with_shortcut(p, timeout=30.0):
    """Presses Ctrl+Shift+Space until the panel shows, and answers its window: set-up registers the
    shortcut a while after the windows exist, and a loaded machine stretches that while."""
    deadline = time.monotonic() + timeout
    while True:
        subprocess.run(['xdotool', 'key', 'ctrl+shift+space'], check=True)
        try:
            return wait_for('the panel shown', lambda: (lambda w: w if w.get('mapped') else None)(
                p.windows().get('chat', {})), min(3.0, max(deadline - time.monotonic(), 0.1)))
        except AssertionError:
            if time.monotonic() > deadline:
                raise


class Program:
    """One running copy of the program with its own HOME."""

    def __init__(self, args=(), settings=None, home=None, prefix=()):
        self.home = home or tempfile.mkdtemp(prefix='penvasto-home-')
        folder = os.path.join(self.home, '.config', IDENTIFIER)
        if settings is not None:
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, 'settings.json'), 'w', encoding='utf-8') as f:
                json.dump(settings, f)
        self.settings_path = os.path.join(folder, 'settings.json')
        env = dict(os.environ, HOME=self.home)
        env.pop('XDG_CONFIG_HOME', None)
        self.stderr_path = os.path.join(self.home, 'stderr.txt')
        self._stderr = open(self.stderr_path, 'wb')
        # prefix: a command that runs the program in its own surroundings and execs it (same pid)
        self.process = subprocess.Popen([*prefix, PROGRAM, *args], env=env, stdout=subprocess.DEVNULL, stderr=self._stderr)

    def stderr(self):
        with open(self.stderr_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def stop(self):
        stop(self.process)
        self._stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # --- X windows ----------------------------------------------------------------
    def windows(self):
        """The program's windows by label (their X window role): {label: info}."""
        found = subprocess.run(['xdotool', 'search', '--pid', str(self.process.pid), '--name', '^' + TITLE + '$'],
                               capture_output=True, text=True).stdout.split()
        out = {}
        for wid in found:
            role = window_role(wid)
            if role:  # not GTK's leader window or the tray's fallback icon
                out[role] = _Unread(window_info(wid), id=wid)
        return out

    def window(self, label):
        """One window's info, or a dict that answers every key with None while it cannot be read:
        a window that is being hidden or moved can drop out of one search."""
        return self.windows().get(label) or _Unread()

    def wait_windows(self, labels=('bubble', 'chat'), timeout=30.0):
        return wait_for('windows %s' % (labels,), lambda: (lambda w: w if all(l in w for l in labels) else None)(
            self.windows()), timeout)

    # --- pages through AT-SPI --------------------------------------------------------
    def application(self):
        return application_of(self.process.pid)

    def showing_page_texts(self):
        """The texts of every showing web document of the program."""
        app = self.application()
        if app is None:
            return []
        texts = []
        for frame in children(app):
            walk(frame, lambda a: a.get_role() == Atspi.Role.DOCUMENT_WEB and showing(a) and texts.append(all_text(a)))
        return texts

    def wait_page_text(self, needle, timeout=45.0):
        try:
            return wait_for('page text %r' % needle,
                            lambda: next((t for t in self.showing_page_texts() if needle in t), None), timeout, 0.2)
        except AssertionError:
            # what did show tells a page never shown from one not read through the accessibility bus
            shown = [t[:300] for t in self.showing_page_texts()]
            raise AssertionError('page text %r not seen within %.0f s; showing: %r' % (needle, timeout, shown))


def application_of(pid):
    """The AT-SPI application of the process `pid`, else None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def panel_text_box(pid):
    """The panel page's text box (its one multi-line entry) in the program `pid`, else None."""
    found = []

    def visit(a):
        if not found and a.get_role() in (Atspi.Role.ENTRY, Atspi.Role.TEXT) \
                and a.get_state_set().contains(Atspi.StateType.MULTI_LINE):
            found.append(a)
    for frame in children(application_of(pid)) if application_of(pid) else []:
        walk(frame, visit)
    return found[0] if found else None


def text_of(accessible):
    """Its whole text; None once it has gone."""
    try:
        return accessible.get_text_iface().get_text(0, -1)
    except (GLib.Error, AttributeError):
        return None


def window_of(pid, role):
    """The X window of the program `pid` with that role (a window's label), mapped or not."""
    found = subprocess.run(['xdotool', 'search', '--pid', str(pid), '--name', '^' + TITLE + '$'],
                           capture_output=True, text=True).stdout.split()
    return next((int(w) for w in found if window_role(w) == role), None)


class _Unread(dict):
    def __missing__(self, key):
        return None


def window_role(wid):
    out = subprocess.run(['xprop', '-id', str(wid), 'WM_WINDOW_ROLE'], capture_output=True, text=True).stdout
    _, _, value = out.partition('=')
    return value.strip().strip('"') if value else None


def window_info(wid):
    out = subprocess.run(['xwininfo', '-id', str(wid)], capture_output=True, text=True).stdout
    info = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(':')
        value = value.strip()
        if key == 'Map State':
            info['mapped'] = value == 'IsViewable'
        elif key in ('Width', 'Height', 'Depth'):
            info[key.lower()] = int(value)
        elif key == 'Absolute upper-left X':
            info['x'] = int(value)
        elif key == 'Absolute upper-left Y':
            info['y'] = int(value)
    return info


def children(accessible):
    try:
        return [accessible.get_child_at_index(i) for i in range(accessible.get_child_count())]
    except GLib.Error:
        return []


def walk(accessible, visit, depth=0):
    if accessible is None or depth > 40:
        return
    try:
        visit(accessible)
    except GLib.Error:  # the page changes under the walk
        return
    for child in children(accessible):
        walk(child, visit, depth + 1)


def showing(accessible):
    try:
        return accessible.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def all_text(accessible):
    parts = []

    def visit(a):
        try:
            name = a.get_name()
            if name:
                parts.append(name)
            text = a.get_text_iface()
            if text is not None:
                parts.append(text.get_text(0, -1))
        except GLib.Error:
            pass

    walk(accessible, visit)
    return '\n'.join(parts)


def painted(info):
    """True once the window's area on screen holds more than one colour."""
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, info['x'], info['y'], info['width'], info['height'])
    if pixbuf is None:
        return False
    pixels = pixbuf.get_pixels()
    step = pixbuf.get_n_channels()
    first = pixels[0:3]
    return any(pixels[i:i + 3] != first for i in range(0, len(pixels) - 3, step * 7))


def screenshot(path):
    """The whole screen as PNG, composited windows included."""
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(path, 'png', [], [])
    return path
