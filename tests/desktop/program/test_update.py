"""A whole update in a private desktop session: the program, copied to a folder of the test, finds
a release on the local writing service, downloads it and checks its signature, and at a click on
the tray item installs it over its own file and starts what is there now.

The program must trust the key the test signs with and ask the service for its manifest:
scripts/test.sh builds build/release with the service's address, its endpoint <address>/latest.json
and a throw-away key pair made beside the service's authority (update-key.pub, update-key.sec).
Environment (tests/desktop/program/CMakeLists.txt): PENVASTO_PROGRAM, PENVASTO_UPDATE_MARK,
PENVASTO_SITE_URL, PENVASTO_CA_FILE, PENVASTO_UPDATE_ENDPOINT, PENVASTO_UPDATE_PUBKEY,
PENVASTO_SOURCE_DIR.
"""
import base64
import filecmp
import json
import os
import platform
import shutil
import subprocess
import tempfile
import unittest

from gi.repository import GLib
from tray import PROGRAM_LABELS, StatusNotifierWatcher, TrayItem, wait_until
from writing_service import WritingService
from waiting import stop

PROGRAM = os.environ.get('PENVASTO_PROGRAM', '')
MARK = os.environ.get('PENVASTO_UPDATE_MARK', '')
IDLE = PROGRAM_LABELS['update']
IDENTIFIER = 'com.penvasto.desktop'


def signing_key():
    """The secret key of the pair the program was built to trust; skips the test without one."""
    site = os.environ.get('PENVASTO_SITE_URL', '')
    folder = os.path.dirname(os.environ.get('PENVASTO_CA_FILE', '') or '/nonexistent/ca.pem')
    public, secret = os.path.join(folder, 'update-key.pub'), os.path.join(folder, 'update-key.sec')
    if not (os.path.exists(public) and os.path.exists(secret)):
        raise unittest.SkipTest('no update key beside the local writing service (scripts/test.sh makes one)')
    with open(public, 'rb') as f:
        trusted = base64.b64encode(f.read()).decode() == os.environ.get('PENVASTO_UPDATE_PUBKEY')
    if not trusted or os.environ.get('PENVASTO_UPDATE_ENDPOINT') != site + '/latest.json':
        raise unittest.SkipTest('the program was not built to update from the local writing service with its key')
    return secret


class Installed:
    """A copy of the program in a folder of its own, started from there with a home of its own."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix='penvasto-installed-')
        self.path = os.path.join(self.folder, 'penvasto')
        shutil.copy2(PROGRAM, self.path)
        self.home = tempfile.mkdtemp(prefix='penvasto-home-')
        settings = os.path.join(self.home, '.config', IDENTIFIER)
        os.makedirs(settings)
        with open(os.path.join(settings, 'settings.json'), 'w') as f:
            json.dump({'onboarded': True}, f)
        self.stderr_path = os.path.join(self.home, 'stderr.txt')
        self._stderr = open(self.stderr_path, 'wb')
        env = dict(os.environ, HOME=self.home)
        env.pop('XDG_CONFIG_HOME', None)
        self.process = subprocess.Popen([self.path], env=env, stdout=subprocess.DEVNULL, stderr=self._stderr)

    def stderr(self):
        with open(self.stderr_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def running_file(self):
        """The file the process runs from, as the kernel names it."""
        return os.readlink('/proc/%d/exe' % self.process.pid)

    def close(self):
        stop(self.process)
        self._stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)


def wait_label(item, *labels, timeout=60.0):
    """The first of `labels` that the tray menu shows."""
    def shown():
        try:
            texts = item.labels()
        except GLib.Error:
            return None
        return next((label for label in labels if label in texts), None)
    return wait_until(shown, timeout, 'the tray item %r' % (labels,))


def click(item, label):
    try:
        item.click(label)
    except GLib.Error:  # a click that restarts the program may end the call's connection first
        pass
    except AssertionError:  # the text changed meanwhile (a background check began): the caller waits on
        pass


@unittest.skipUnless(PROGRAM and MARK, 'PENVASTO_PROGRAM and PENVASTO_UPDATE_MARK are not built')
class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.secret = signing_key()
        cls.service = WritingService()
        cls.site = os.environ['PENVASTO_SITE_URL']

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='penvasto-update-')
        self.watcher = StatusNotifierWatcher().__enter__()
        self.program = Installed()

    def tearDown(self):
        self.program.close()
        self.watcher.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def release(self, version, package):
        """The service offers `version` for this platform, its package `package`, signed with the key the
        program trusts."""
        file = os.path.join(self.work, 'penvasto-' + version)
        with open(file, 'wb') as f:
            f.write(package)
        subprocess.run(['minisign', '-S', '-s', self.secret, '-m', file, '-t', 'file:penvasto'], check=True,
                       stdout=subprocess.DEVNULL)
        with open(file + '.minisig', 'rb') as f:
            signature = base64.b64encode(f.read()).decode()
        path = '/updates/penvasto-' + version
        self.service.control('publish', path=path, bodyFile=file)
        manifest = {'version': version, 'notes': 'A test release.', 'pub_date': '2026-12-01T10:00:00Z',
                    'platforms': {'linux-' + platform.machine(): {'url': self.site + path, 'signature': signature}}}
        self.service.control('publish', path='/latest.json', body=json.dumps(manifest), contentType='application/json')

    def tray(self, registered_before):
        """The newest tray icon once more than `registered_before` have registered."""
        items = self.watcher.items
        name, path = wait_until(lambda: items[-1] if len(items) > registered_before else None, 60,
                                'a tray icon to register')
        return TrayItem(self.watcher.bus, name, path)

    def find(self, item, version):
        """Checks through the tray item until it offers `version`; answers the item's text."""
        ready = 'Restart to Update to ' + version
        # The background check 30 s after start may have found it first.
        if wait_label(item, IDLE, ready) == IDLE:
            click(item, IDLE)
            wait_label(item, ready)
        return ready

    def check_and_install(self, item, version):
        click(item, self.find(item, version))

    def test_the_installed_release_is_what_runs_and_it_can_update_again(self):
        program = self.program
        # A release of the program itself whose file differs: what runs afterwards can be told apart.
        with open(PROGRAM, 'rb') as f:
            first = f.read() + b'\0a release of the test'
        self.release('9.0.0', first)
        first_tray = self.tray(0)
        ready = self.find(first_tray, '9.0.0')
        # What the restarted program finds next: a package that is not Penvasto.
        with open(MARK, 'rb') as f:
            self.release('9.0.1', f.read())
        registered = len(self.watcher.items)
        click(first_tray, ready)

        # The same process (an exec) now runs the new file at the old path, which can update again.
        item = self.tray(registered)
        self.assertIsNone(program.process.poll(), program.stderr())
        self.assertEqual(program.running_file(), program.path)
        with open(program.path, 'rb') as f:
            self.assertEqual(f.read(), first)

        self.check_and_install(item, '9.0.1')
        self.assertEqual(program.process.wait(60), 0, program.stderr())
        with open(os.path.join(program.home, 'update-mark')) as f:
            pid, path = f.read().split('\n')[:2]
        self.assertEqual((int(pid), path), (program.process.pid, program.path))
        self.assertNotIn('update check failed', program.stderr())

    def test_a_failed_install_keeps_the_old_file_and_the_running_program(self):
        program = self.program
        # Signed and verified, but not a program this system can start: the installer refuses it.
        self.release('9.0.0', b'#!/bin/sh\necho not a release\n')
        item = self.tray(0)
        failed = 'Penvasto: could not install update: the update package is not an executable\n'
        for attempt in (1, 2):  # the next click after a failure downloads the update anew
            self.check_and_install(item, '9.0.0')
            wait_until(lambda: program.stderr().count(failed) == attempt, 60, 'failed install %d' % attempt)
            if attempt == 1:
                wait_label(item, 'Update failed \u2014 try again later')
            self.assertTrue(filecmp.cmp(program.path, PROGRAM, shallow=False))
            self.assertEqual(os.listdir(program.folder), ['penvasto'])
            self.assertIsNone(program.process.poll())
            self.assertEqual(program.running_file(), program.path)

if __name__ == '__main__':
    unittest.main()
