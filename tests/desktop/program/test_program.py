"""The whole program in a private desktop session (run through session.sh)."""
import os
import subprocess
import tempfile
import time
import unittest

from program import IDENTIFIER, PROGRAM, Program, open_with_shortcut, painted, screenshot, wait_for
from tray import PROGRAM_LABELS, StatusNotifierWatcher

PROBE = os.environ.get('PENVASTO_PAGE_PROBE', '')
ARTIFACTS = os.environ.get('PENVASTO_DESKTOP_ARTIFACTS', os.path.join(os.getcwd(), 'artifacts'))
ONBOARDED = {'onboarded': True}
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
# Until the caret subsystem replaces these empty bodies the shortcut opens nothing.
CARET_STUBS = os.path.exists(os.path.join(SOURCE, 'src', 'caret', 'caret_stubs.cpp'))


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), 'PENVASTO_PROGRAM is not built')
class ProgramTest(unittest.TestCase):
    def test_starts_with_both_windows_hidden(self):
        with Program(settings=ONBOARDED) as p:
            p.wait_windows()
            # Set-up is over well before this; an onboarded start shows nothing.
            time.sleep(2)
            self.assertIsNone(p.process.poll(), p.stderr())
            windows = p.windows()
            self.assertEqual(sorted(windows), ['bubble', 'chat'])
            bubble, panel = windows['bubble'], windows['chat']
            self.assertFalse(bubble['mapped'])
            self.assertFalse(panel['mapped'])
            self.assertEqual((bubble['width'], bubble['height']), (14, 14))
            self.assertEqual((panel['width'], panel['height']), (440, 640))
            self.assertNotIn('could not register', p.stderr())

    def test_first_run_shows_the_welcome_view(self):
        with Program() as p:
            text = p.wait_page_text('Welcome to Penvasto')
            self.assertIn('Start writing', text)
            windows = p.wait_windows()
            bubble, panel = windows['bubble'], windows['chat']
            self.assertTrue(panel['mapped'])
            self.assertFalse(bubble['mapped'])
            # Offline, the page's web-font import holds the first paint back
            # until it fails.
            wait_for('the panel painted', lambda: painted(panel), 60, 0.5)
            os.makedirs(ARTIFACTS, exist_ok=True)
            screenshot(os.path.join(ARTIFACTS, 'first-run-welcome.png'))
            self.assertIsNone(p.process.poll(), p.stderr())

            # The header is the borderless panel's handle; a double press
            # maximises it.
            x, y = panel['x'] + 300, panel['y'] + 30
            subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'mousedown', '1', 'sleep', '0.3',
                            'mousemove', str(x + 120), str(y + 60), 'sleep', '0.3', 'mouseup', '1'], check=True)
            moved = wait_for('the panel moved', lambda: (lambda w: w if w['x'] not in (None, panel['x']) else None)(
                p.window('chat')), 10)
            self.assertEqual((moved['x'] - panel['x'], moved['y'] - panel['y']), (120, 60))
            subprocess.run(['xdotool', 'mousemove', str(x + 120), str(y + 60), 'click', '--repeat', '2', '--delay', '80',
                            '1'], check=True)
            wait_for('the panel maximised', lambda: (p.window('chat')['width'] or 0) > 1000, 10)

    def test_the_web_process_gets_the_pages_engine_options_unless_the_user_chose(self):
        def web_process(pid):
            found = subprocess.run(['pgrep', '-P', str(pid), 'WebKitWebProc'], capture_output=True, text=True).stdout.split()
            return found[0] if found else None

        # `env` starts the program in the same process with the user's own engine option.
        for prefix, jit in (((), b'false'), (('env', 'JSC_useJIT=true'), b'true')):
            with self.subTest(jit=jit), Program(prefix=prefix) as p:
                p.wait_page_text('Welcome to Penvasto')
                web = wait_for('the web process', lambda: web_process(p.process.pid), 30)
                with open('/proc/%s/environ' % web, 'rb') as f:
                    env = f.read().split(b'\0')
                self.assertIn(b'JSC_useJIT=' + jit, env)
                self.assertIn(b'WEBKIT_DISABLE_COMPOSITING_MODE=1', env)
                if jit == b'false':  # the compilers work on threads of their own
                    threads = [open('/proc/%s/task/%s/comm' % (web, t)).read().strip() for t in os.listdir('/proc/%s/task' % web)]
                    self.assertNotIn('JITWorker', threads)

    def test_tray_icon_registers_and_quit_ends_the_program(self):
        with StatusNotifierWatcher() as watcher, Program(settings=ONBOARDED) as p:
            item = watcher.wait_for_item(30)
            self.assertIn(PROGRAM_LABELS['quit'], item.labels())
            item.click(PROGRAM_LABELS['quit'], ends_program=True)
            self.assertEqual(p.process.wait(15), 0, p.stderr())

    @unittest.skipUnless(PROBE and os.access(PROBE, os.X_OK), 'page_probe is not built')
    def test_page_policy_and_other_origins(self):
        probe = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        try:
            for line in probe.stdout:
                lines.append(line.rstrip('\n'))
                if lines[-1] == 'shown':
                    wait_for('the bubble painted', lambda: painted({'x': 900, 'y': 140, 'width': 48, 'height': 48}), 30, 0.2)
                    os.makedirs(ARTIFACTS, exist_ok=True)
                    screenshot(os.path.join(ARTIFACTS, 'probe-panel-and-bubble.png'))
                    probe.stdin.close()
        finally:
            if probe.poll() is None and not probe.stdin.closed:
                probe.kill()
        stderr = probe.stderr.read()
        self.assertEqual(probe.wait(120), 0, '\n'.join(lines) + stderr)
        for check in ('an event sent while the page loads arrives once it has loaded', 'inline script blocked',
                      'channel messages in order, all before the answer',
                      'bridge refuses other methods and reads past a bad line', 'bubble style applies under its nonce', 'navigation away refused', 'remote page has no bridge and receives nothing',
                      'remote page reaches no command', 'remote page is not reported loaded'):
            self.assertIn('ok ' + check, lines)

    def run_probe(self, mode, checks):
        """The probe's lines in one of its modes, each of `checks` passed."""
        probe = subprocess.run([PROBE, mode], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=280)
        lines = probe.stdout.splitlines()
        self.assertEqual(probe.returncode, 0, probe.stdout + probe.stderr)
        for check in checks:
            self.assertIn('ok ' + check, lines)
        return lines

    @unittest.skipUnless(PROBE and os.access(PROBE, os.X_OK), 'page_probe is not built')
    def test_page_calls_of_every_size_settle(self):
        self.run_probe('--sizes', ('a call over the limit is refused with a reason', 'four large calls in one turn all go through',
                                   '100000 small calls in one turn each get their own answer',
                                   'the main loop runs on while a 15 MiB call is read',
                                   'the main loop runs on while a 19 MiB post is read'))

    @unittest.skipUnless(PROBE and os.access(PROBE, os.X_OK), 'page_probe is not built')
    def test_page_channel_survives_what_a_page_sends(self):
        lines = self.run_probe('--hostile', (
            "posts of a Blob, a File and a FormData and a GET of the page's own are refused",
            'a text with a lone surrogate arrives mended', 'a call nested too deep is refused with its reason',
            'a 16 MiB text is refused with the size it has', 'a stray piece from elsewhere leaves a call in pieces whole',
            'a stray piece with the key settles the call in pieces',
            "a post's unreadable line is named in its answer, a repeated member refused",
            'a flood of listened names is capped and keeps memory'))
        self.assertEqual(sum(line.startswith('ok a normal call is answered after ') for line in lines), 5, '\n'.join(lines))

    @unittest.skipIf(CARET_STUBS, 'opening the assistant comes with the caret subsystem')
    def test_shortcut_shows_the_panel(self):
        with Program(settings=ONBOARDED) as p:
            p.wait_windows()
            open_with_shortcut(p)

    @unittest.skipIf(CARET_STUBS, 'opening the assistant comes with the caret subsystem')
    def test_shortcut_while_the_welcome_page_loads_ends_on_the_assistant(self):
        def welcome_showing():
            return any('Welcome to Penvasto' in t for t in p.showing_page_texts())

        with Program() as p:
            # The welcome's window shows before its page has loaded; the
            # shortcut is pressed as soon as it does.
            wait_for('the panel shown', lambda: p.windows().get('chat', {}).get('mapped'), 30, 0.02)
            subprocess.run(['xdotool', 'key', 'ctrl+shift+space'], check=True)
            wait_for('a loaded view', lambda: any(len(t.strip()) > 20 for t in p.showing_page_texts()), 45, 0.2)
            time.sleep(2)  # a welcome sent after the assistant's view would be here by now
            self.assertFalse(welcome_showing(), p.showing_page_texts())
            self.assertIsNone(p.process.poll(), p.stderr())

    def test_second_start_hands_over_and_exits(self):
        with Program(settings=ONBOARDED) as first:
            first.wait_windows()
            second = subprocess.run([PROGRAM], env=dict(os.environ, HOME=first.home), capture_output=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_for('the panel shown', lambda: first.window('chat')['mapped'], 15)
            self.assertIsNone(first.process.poll())
            self.assertEqual(sorted(first.windows()), ['bubble', 'chat'], 'no new window')

    def test_odd_files_in_the_users_folders_neither_stop_nor_hold_the_start(self):
        sealed = {'onboarded': True, 'account_token': 'penvasto-protected:1:' + 'A' * 80}
        cases = (('settings.json is a folder', 'settings', os.mkdir, None),
                 ('settings.json is a pipe', 'settings', os.mkfifo, None),
                 ('the token key is a pipe', 'key', os.mkfifo, sealed))
        for what, where, make, settings in cases:
            with self.subTest(what):
                home = tempfile.mkdtemp(prefix='penvasto-home-')
                if where == 'settings':
                    path = os.path.join(home, '.config', IDENTIFIER, 'settings.json')
                else:
                    path = os.path.join(home, '.local', 'share', IDENTIFIER, 'token.key')
                os.makedirs(os.path.dirname(path))
                make(path)
                with Program(settings=settings, home=home) as p:
                    p.wait_windows()
                    self.assertIsNone(p.process.poll(), p.stderr())
                    if where == 'settings':
                        self.assertIn('cannot read ' + path, p.stderr())
                        self.assertTrue(os.path.lexists(path + '.bad'))
                        with open(path, encoding='utf-8') as f:
                            self.assertIn('"device_id"', f.read())

    def test_a_start_without_a_display_ends_with_status_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        env['HOME'] = tempfile.mkdtemp(prefix='penvasto-home-')
        done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertIn('error while running Penvasto: cannot open the display', done.stderr)

    def test_link_from_a_second_start_brings_the_panel_forward(self):
        with Program(settings=ONBOARDED) as first:
            first.wait_windows()
            second = subprocess.run([PROGRAM, 'penvasto://signed-in'], env=dict(os.environ, HOME=first.home),
                                    capture_output=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_for('the panel shown', lambda: first.window('chat')['mapped'], 15)


if __name__ == '__main__':
    unittest.main()
