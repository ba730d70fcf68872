"""The panel of the real program with the web-font hosts unreachable, and how it looks in light,
dark, German and Arabic (run through session.sh)."""
import os
import random
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from program import PROGRAM, Program, open_with_shortcut, painted, wait_for
from gi.repository import Gdk  # noqa: E402  (the version program.py asked for)

ARTIFACTS = os.environ.get('PENVASTO_DESKTOP_ARTIFACTS', os.path.join(os.getcwd(), 'artifacts'))
FONT_HOSTS = ('fonts.googleapis.com', 'fonts.gstatic.com')
ONBOARDED = {'onboarded': True}


class SilentHost:
    """A loopback address that takes every connection on 443 and never answers; it counts them."""

    def __init__(self):
        self.address = '127.%d.%d.%d' % (random.randint(1, 250), random.randint(1, 250), random.randint(2, 250))
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((self.address, 443))
        self.sock.listen(64)
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)  # held open, never answered

    def close(self):
        self.sock.close()
        for conn in self.accepted:
            conn.close()


def hosts_prefix(address):
    """The program in a mount namespace of its own whose /etc/hosts sends the font hosts to `address`."""
    folder = tempfile.mkdtemp(prefix='penvasto-hosts-')
    path = os.path.join(folder, 'hosts')
    with open('/etc/hosts', encoding='utf-8') as f:
        original = f.read()
    with open(path, 'w', encoding='utf-8') as f:
        f.write('%s %s\n%s' % (address, ' '.join(FONT_HOSTS), original))
    return ['unshare', '--mount', 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$@"', path]


def open_panel(p):
    p.wait_windows()
    return open_with_shortcut(p)


def save_panel(panel, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, panel['x'], panel['y'], panel['width'], panel['height'])
    pixbuf.savev(os.path.join(ARTIFACTS, name + '.png'), 'png', [], [])


def namespaces_work():
    return subprocess.run(['unshare', '--mount', 'true'], capture_output=True).returncode == 0


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), 'PENVASTO_PROGRAM is not built')
class PanelOfflineTest(unittest.TestCase):
    @unittest.skipUnless(namespaces_work(), 'no mount namespaces here')
    def test_panel_draws_at_once_with_the_font_hosts_refused_or_silent(self):
        # The time a panel takes to draw on this machine with the hosts untouched is the yardstick:
        # an unreachable font host may add less than a second to it, or as much again on a busy
        # machine, where the yardstick itself swings by seconds (0.4 s, then 3.7 s, on 2 loaded
        # cores): a case past it is held against the yardstick taken again at once. That no font
        # host is asked at all is the check that does not depend on the machine's speed.
        def draw_time(case):
            silent = SilentHost() if case == 'silent' else None
            # nothing listens on 127.0.0.1:443 here: a connection there is refused at once
            prefix = () if case == 'untouched' else hosts_prefix(silent.address if silent else '127.0.0.1')
            try:
                with Program(settings=ONBOARDED, prefix=prefix) as p:
                    panel = open_panel(p)
                    shown = time.monotonic()
                    wait_for('the panel painted', lambda: painted(panel), 60, 0.02)
                    drawn = time.monotonic() - shown
                    # usable: Escape reaches the page and hides the panel
                    subprocess.run(['xdotool', 'key', 'Escape'], check=True)
                    wait_for('the panel hidden', lambda: p.window('chat')['mapped'] is False, 5)
                    self.assertIsNone(p.process.poll(), p.stderr())
                if silent:
                    self.assertEqual(len(silent.accepted), 0, 'the program asked a font host for something')
                return drawn
            finally:
                if silent:
                    silent.close()

        baseline = draw_time('untouched')
        for case in ('refused', 'silent'):
            with self.subTest(case):
                drawn = draw_time(case)
                if drawn >= baseline + max(3.0, baseline):
                    baseline = max(baseline, draw_time('untouched'))
                self.assertLess(drawn, baseline + max(3.0, baseline), 'drawn after %.2f s, untouched %.2f s' % (drawn, baseline))

    def test_main_view_in_light_dark_german_and_arabic(self):
        cases = [
            ('program-main-light', {'appearance': 'light', 'language': 'en'}, 'Pick an action above'),
            ('program-main-dark', {'appearance': 'dark', 'language': 'en'}, 'Pick an action above'),
            ('program-main-de', {'appearance': 'light', 'language': 'de'}, 'Wählen Sie oben eine Aktion'),
            ('program-main-ar', {'appearance': 'light', 'language': 'ar'}, 'اختر إجراءً من الأعلى'),
        ]
        for name, prefs, needle in cases:
            with self.subTest(name), Program(settings=dict(ONBOARDED, **prefs)) as p:
                panel = open_panel(p)
                text = p.wait_page_text(needle, 30)
                if prefs['language'] == 'ar':
                    # one digit system in a sentence: the table writes 3,000 itself
                    self.assertIn('20,000', text)
                    self.assertIsNone(re.search('[\u0660-\u0669\u06f0-\u06f9]', text), text)
                wait_for('the panel painted', lambda: painted(panel), 20, 0.05)
                time.sleep(0.5)  # the blink of the caret and the first fit of the chips
                save_panel(panel, name)


    def test_settings_view_scrolls_with_the_thin_bar(self):
        # A second start opens the settings view, the longest one: its scroll bar is the page's own
        # 8 px bar, not the engine's wide one (which takes layout width where the desktop turns
        # overlay scroll bars off).
        os.environ['GTK_OVERLAY_SCROLLING'] = '0'
        self.addCleanup(os.environ.pop, 'GTK_OVERLAY_SCROLLING', None)
        with Program(settings=dict(ONBOARDED, appearance='light', language='en')) as p:
            p.wait_windows()
            subprocess.run([PROGRAM], env=dict(os.environ, HOME=p.home), capture_output=True, timeout=30)
            panel = wait_for('the panel shown', lambda: (lambda w: w if w['mapped'] else None)(p.window('chat')), 15)
            p.wait_page_text('Appearance', 30)
            wait_for('the panel painted', lambda: painted(panel), 20, 0.05)
            time.sleep(0.5)
            save_panel(panel, 'program-settings-light')
            root = Gdk.get_default_root_window()
            # one pixel row across the right edge, halfway down the scroll area: between the content
            # (16 px padding) and the 2 px frame only the bar differs from the page's background
            row = Gdk.pixbuf_get_from_window(root, panel['x'], panel['y'] + panel['height'] // 2, panel['width'], 1)
            px = row.get_pixels()
            n = row.get_n_channels()
            colour = lambda x: tuple(px[x * n:x * n + 3])  # noqa: E731
            edge = panel['width'] - 2
            background = colour(edge - 12)
            bar = [x for x in range(edge - 16, edge) if colour(x) != background]
            self.assertTrue(bar, 'no scroll bar seen')
            self.assertGreaterEqual(min(bar), edge - 8, 'the scroll bar is wider than 8 px: %s' % bar)

if __name__ == '__main__':
    unittest.main()
