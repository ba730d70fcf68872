"""The virtual desktop of the run command (scripts/run-desktop.sh), furnished inside this test's own
session around a stand-in for the program: https links go to a browser of the session that trusts
the local writing service's authority, and the VNC server it names listens on the loopback only and
takes the password it prints.

Environment (tests/desktop/program/CMakeLists.txt): PENVASTO_SOURCE_DIR.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from waiting import stop

SOURCE = os.environ.get('PENVASTO_SOURCE_DIR', '')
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


class RunDesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ('chromium', 'certutil', 'x11vnc', 'node'):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + ' is missing (scripts/install-deps.sh installs it)')
        cls.state = tempfile.mkdtemp(prefix='penvasto-run-desktop-')
        cls.service = subprocess.Popen(
            ['bash', os.path.join(SOURCE, 'tools', 'writing-service', 'start.sh'), '--port', '0',
             '--state', cls.state], stdout=subprocess.PIPE)
        cls.addClassCleanup(shutil.rmtree, cls.state, ignore_errors=True)
        cls.addClassCleanup(stop, cls.service)
        lines, _ = read_until(cls.service, r'^ca=')
        text = '\n'.join(lines)
        cls.url = re.search(r'^url=(.*)$', text, re.M).group(1)
        cls.ca = re.search(r'^ca=(.*)$', text, re.M).group(1)
        # The furnished desktop around a program that only waits.
        cls.desktop = subprocess.Popen(
            ['bash', os.path.join(SOURCE, 'scripts', 'run-desktop.sh'), cls.ca, SOURCE, 'sleep', '600'],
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
        page = subprocess.run([browser, '--headless', '--disable-gpu', '--dump-dom', self.url + '/link?code=X'],
                              timeout=120)
        self.assertEqual(page.returncode, 0)
        with open(os.path.join(os.environ['XDG_RUNTIME_DIR'], 'browser.log'), errors='replace') as f:
            self.assertIn('Link this computer to Penvasto', f.read())


if __name__ == '__main__':
    unittest.main()
