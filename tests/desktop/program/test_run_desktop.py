"""The virtual desktop of the run command (scripts/run-desktop.sh): furnished inside this test's own
session around a stand-in for the program, https links go to a browser of the session that trusts
the local writing service's authority, and the VNC server it names listens on the loopback only and
takes the password it prints. Then, as the run command starts it (tests/desktop/session.sh around
run-desktop.sh around the program), however the run ends no process of it is left.

Environment (tests/desktop/program/CMakeLists.txt): PENVASTO_SOURCE_DIR, PENVASTO_PROGRAM.
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from tray import PROGRAM_LABELS, StatusNotifierWatcher
from waiting import poll, stop

SOURCE = os.environ.get('PENVASTO_SOURCE_DIR', '')
PROGRAM = os.environ.get('PENVASTO_PROGRAM', '')
# the viewer's command, then the port forward's, the last line about VNC
VNC_LINE = r'VNC_PASSWORD=(\w+) vncviewer 127\.0\.0\.1::(\d+)'
FORWARD_LINE = r'ssh -L (\d+):127\.0\.0\.1:(\d+) '


def read_until(process, pattern, timeout=90):
    """Lines of `process` until one matches `pattern`; returns them all and the match. Reads the
    pipe itself: a buffered reader would hold lines that select() no longer sees."""
    fd = process.stdout.fileno()
    lines, pending, end = [], b'', time.monotonic() + timeout
    while time.monotonic() < end:
        if not select.select([fd], [], [], 1)[0]:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        pending += chunk
        while b'\n' in pending:
            line, pending = pending.split(b'\n', 1)
            lines.append(line.decode(errors='replace'))
            found = re.search(pattern, lines[-1])
            if found:
                return lines, found
    raise AssertionError('no line matching %r in %r' % (pattern, lines))


def listening_addresses(port):
    """The local addresses with a listening TCP socket on `port`, as /proc shows them (hex)."""
    found = set()
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        with open(table) as f:
            for row in f.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                address, hex_port = local.split(':')
                if state == '0A' and int(hex_port, 16) == port:
                    found.add(address)
    return found


def vnc_login(port, password):
    """Whether a VNC client logs in to 127.0.0.1:`port` with `password` (RFB 3.8, VNC
    authentication: the server's challenge encrypted with DES, the password the key with each
    byte's bits reversed)."""
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s, s.makefile('rwb') as f:
        f.read(12)
        f.write(b'RFB 003.008\n')
        f.flush()
        offered = f.read(f.read(1)[0])
        if 2 not in offered:
            raise AssertionError('no VNC authentication offered: %r' % offered)
        f.write(b'\x02')
        f.flush()
        challenge = f.read(16)
        key = bytes(int('{:08b}'.format(b)[::-1], 2) for b in password.encode()[:8].ljust(8, b'\0'))
        answer = subprocess.run(['openssl', 'enc', '-des-ecb', '-nopad', '-K', key.hex(),
                                 '-provider', 'legacy', '-provider', 'default'],
                                input=challenge, capture_output=True, check=True).stdout
        f.write(answer)
        f.flush()
        return f.read(4) == b'\0\0\0\0'


def setUpModule():
    global STATE, SERVICE, URL, CA
    for tool in ('chromium', 'certutil', 'x11vnc', 'node'):
        if not shutil.which(tool):
            raise unittest.SkipTest(tool + ' is missing (scripts/install-deps.sh installs it)')
    STATE = tempfile.mkdtemp(prefix='penvasto-run-desktop-')
    SERVICE = subprocess.Popen(
        ['bash', os.path.join(SOURCE, 'tools', 'writing-service', 'start.sh'), '--port', '0', '--state', STATE],
        stdout=subprocess.PIPE)
    unittest.addModuleCleanup(shutil.rmtree, STATE, ignore_errors=True)
    unittest.addModuleCleanup(stop, SERVICE)
    lines, _ = read_until(SERVICE, r'^ca=')
    text = '\n'.join(lines)
    URL = re.search(r'^url=(.*)$', text, re.M).group(1)
    CA = re.search(r'^ca=(.*)$', text, re.M).group(1)


class RunDesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The furnished desktop around a program that only waits.
        cls.desktop = subprocess.Popen(
            ['bash', os.path.join(SOURCE, 'scripts', 'run-desktop.sh'), CA, SOURCE, 'sleep', '600'],
            stdout=subprocess.PIPE)
        cls.addClassCleanup(stop, cls.desktop)
        cls.lines, forward = read_until(cls.desktop, FORWARD_LINE)
        found = re.search(VNC_LINE, '\n'.join(cls.lines))
        cls.password, cls.vnc_port = found.group(1), int(found.group(2))
        cls.forward = int(forward.group(1)), int(forward.group(2))

    def test_prints_the_screenshot_and_the_viewer_commands(self):
        text = '\n'.join(self.lines)
        self.assertIn('DISPLAY=%s /usr/bin/python3 %s/scripts/screenshot.py' % (os.environ['DISPLAY'], SOURCE), text)
        self.assertIn('password %s:' % self.password, text)
        self.assertEqual(self.forward, (self.vnc_port, self.vnc_port))
        # x11vnc has read the password and removed its file
        self.assertEqual(sorted(os.listdir(os.path.join(os.environ['XDG_RUNTIME_DIR'], 'vnc'))), ['log', 'out'])

    def test_vnc_takes_the_printed_password_on_the_loopback_only(self):
        self.assertFalse(vnc_login(self.vnc_port, 'wrong-pw'))
        self.assertTrue(vnc_login(self.vnc_port, self.password))
        # 127.0.0.1 and ::1, nothing wider
        self.assertEqual(listening_addresses(self.vnc_port) - {'0100007F', '00000000000000000000000001000000'}, set())

    def test_https_links_open_the_sessions_browser_which_trusts_the_service(self):
        handler = subprocess.run(['gio', 'mime', 'x-scheme-handler/https'], capture_output=True, text=True).stdout
        self.assertIn('penvasto-run-browser.desktop', handler.splitlines()[0])
        home = os.environ['HOME']
        listed = subprocess.run(['certutil', '-L', '-d', 'sql:' + home + '/.pki/nssdb'],
                                capture_output=True, text=True, check=True).stdout
        entries = [line.rsplit(None, 1) for line in listed.splitlines()[4:] if line.strip()]
        self.assertEqual(entries, [['Penvasto local writing service', 'C,,']])
        # The browser as the link opener starts it, headless, reads the link page: a certificate
        # it did not trust would give an error page instead.
        browser = os.path.join(home, '.local', 'bin', 'penvasto-run-browser')
        page = subprocess.run([browser, '--headless', '--disable-gpu', '--dump-dom', URL + '/link?code=X'],
                              timeout=120)
        self.assertEqual(page.returncode, 0)
        with open(os.path.join(os.environ['XDG_RUNTIME_DIR'], 'browser.log'), errors='replace') as f:
            self.assertIn('Link this computer to Penvasto', f.read())


def process_table():
    """{pid: (parent pid, start time, state, name)} of every process."""
    table = {}
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/stat' % pid) as f:
                stat = f.read()
        except OSError:
            continue
        name, fields = stat[stat.index('(') + 1:stat.rindex(')')], stat[stat.rindex(')') + 2:].split()
        table[int(pid)] = (int(fields[1]), fields[19], fields[0], name)
    return table


def session_processes(runtime):
    """The processes started in the session whose private runtime folder is `runtime`, or that name
    its folder in their command line (a browser's helpers, whose environment the browser's process
    titles overwrite)."""
    entry, folder = b'XDG_RUNTIME_DIR=' + runtime.encode(), os.path.dirname(runtime).encode() + b'/'
    found = set()
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/environ' % pid, 'rb') as f:
                entries = f.read().split(b'\0')
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                command = f.read()
        except OSError:
            continue
        if entry in entries or folder in command:
            found.add(int(pid))
    return found


def environ(pid):
    try:
        with open('/proc/%d/environ' % pid, 'rb') as f:
            return dict(e.decode(errors='replace').split('=', 1) for e in f.read().split(b'\0') if b'=' in e)
    except OSError:
        return {}


def below(table, roots):
    """`roots` and every process below them in `table` (process_table)."""
    family = set(roots)
    while True:
        more = {pid for pid, (parent, _, _, _) in table.items() if parent in family} - family
        if not more:
            return family
        family |= more


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), 'PENVASTO_PROGRAM is not built')
class RunEndsTest(unittest.TestCase):
    """The run command's desktop with the program and a browser a link opened, ended each way a run
    ends; every process it started must go with it: the desktop's servers, the buses and what they
    started, VNC, the tray, the editor, the browser, the program and its page processes."""

    def start_run(self):
        """The run's session, the program's environment and the processes of the run: those below
        it, those started in its session, and the browser (a link opener started it, so it is no
        one's child here) with those below them."""
        # In a process group of its own with Ctrl+C not ignored, as a terminal's shell starts it
        # (this test's own session starts the test with it ignored).
        run = subprocess.Popen(['bash', os.path.join(SOURCE, 'tests', 'desktop', 'session.sh'),
                                'bash', os.path.join(SOURCE, 'scripts', 'run-desktop.sh'), CA, SOURCE, PROGRAM],
                               stdout=subprocess.PIPE, start_new_session=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(run.stdout.close)
        self.addCleanup(lambda: run.poll() is None and os.killpg(run.pid, signal.SIGKILL))
        read_until(run, FORWARD_LINE)
        def the_program():  # not a child of its own on its way to start another program
            table = process_table()
            return next(((pid, env) for pid in below(table, {run.pid}) if table[pid][3] == 'penvasto'
                         and table.get(table[pid][0], (0, 0, 0, ''))[3] != 'penvasto'
                         for env in [environ(pid)] if 'XDG_RUNTIME_DIR' in env), None)
        program, env = poll(the_program, 'the program', 30, 0.1)
        runtime = env['XDG_RUNTIME_DIR']
        # the session's folder, left behind by a session killed outright
        self.addCleanup(shutil.rmtree, os.path.dirname(runtime), ignore_errors=True)
        # a link opened as the program opens one
        opener = {k: v for k, v in env.items() if k in ('DISPLAY', 'HOME', 'DBUS_SESSION_BUS_ADDRESS', 'PENVASTO_SESSIONS')
                  or k.startswith('XDG_')}
        subprocess.run(['gio', 'open', URL + '/link?code=X'], env=dict(opener, PATH=os.environ['PATH']), check=True)

        def browsers():  # noted by the browser's wrapper
            try:
                with open(os.path.join(env['XDG_RUNTIME_DIR'], 'browser.pids')) as f:
                    return {int(pid) for pid in f.read().split()}
            except OSError:
                return set()

        def started():
            table = process_table()
            web = any(table[p][0] == program and table[p][3].startswith('WebKitWebProc') for p in table)
            editor = any(table[p][3] == 'mousepad' for p in below(table, {run.pid}))
            browser = any(parent in browsers() for parent, _, _, _ in table.values())
            return table if web and editor and browser else None
        table = poll(started, 'the page process, the editor and the browser with its helpers', 60, 0.2)
        roots = {run.pid} | session_processes(runtime) | browsers()
        return run, env, {pid: table[pid] for pid in below(table, roots) if pid in table}

    def assert_all_end(self, runtime, processes):
        def left():
            table = process_table()
            return [(pid, table[pid][3]) for pid, (_, start, _, _) in processes.items()
                    if pid in table and table[pid][1] == start and table[pid][2] != 'Z']
        try:
            poll(lambda: not left(), 'the processes of the run to end', 30, 0.1)
        except AssertionError:
            raise AssertionError('left running: %r' % left())
        self.assertEqual(session_processes(runtime), set())

    def test_nothing_is_left_however_the_run_ends(self):
        def quit_from_the_tray(run, env):
            with StatusNotifierWatcher(address=env['DBUS_SESSION_BUS_ADDRESS']) as watcher:
                watcher.wait_for_item(30).click(PROGRAM_LABELS['quit'], ends_program=True)

        endings = (
            ('Quit from the tray', quit_from_the_tray, 0),
            ('Ctrl+C', lambda run, env: os.killpg(run.pid, signal.SIGINT), 130),
            ('SIGTERM', lambda run, env: run.terminate(), 130),
            # nothing of the session's own clean-up runs: its children get its death as a signal
            ('SIGKILL', lambda run, env: run.kill(), -signal.SIGKILL),
        )
        for name, end, status in endings:
            with self.subTest(name):
                run, env, processes = self.start_run()
                names = sorted(n for _, _, _, n in processes.values())
                for expected in ('Xvfb', 'dbus-daemon', 'at-spi2-registr', 'x11vnc', 'trayer', 'mousepad', 'penvasto',
                                 'WebKitWebProces', 'chromium'):
                    self.assertIn(expected, names)
                end(run, env)
                self.assertEqual(run.wait(60), status)
                self.assert_all_end(env['XDG_RUNTIME_DIR'], processes)
                # its folder too, but for a session killed outright, which can remove nothing
                self.assertEqual(os.path.exists(os.path.dirname(env['XDG_RUNTIME_DIR'])), name == 'SIGKILL')


if __name__ == '__main__':
    unittest.main()
