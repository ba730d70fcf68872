import json
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from driver import DRIVER, Driver  # noqa: E402
from waiting import poll  # noqa: E402

RUNTIME = os.environ["XDG_RUNTIME_DIR"]
# The running copy writes its socket's path into the lock in the settings folder.
LOCK = os.path.join(os.environ["HOME"], ".config", "com.penvasto.desktop", "instance.lock")
ENV = dict(os.environ, PENVASTO_DRIVER_MODE="instance")
NO_RUNTIME = {k: v for k, v in ENV.items() if k != "XDG_RUNTIME_DIR"}


def socket_path():
    with open(LOCK, encoding="utf-8") as f:
        return f.read().split("\n")[0]


def second_start(*args, cwd="/", env=ENV):
    return subprocess.run([DRIVER, *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=20)


def flood(count):
    """Up to `count` idle connections to the running copy; stops at the first it does not take in time."""
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX)
        # a blocking connect waits this long for room in a full backlog: ample for a copy that accepts,
        # and well before a copy that holds every connection gives up the first of them (2 s)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 1, 0))
        try:
            s.connect(socket_path())
        except OSError:
            s.close()
            break
        held.append(s)
    return held


def descriptor_limit(count):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))


class SingleInstanceTest(unittest.TestCase):
    def start_owner(self, *args, runtime=True, files=None):
        saved = os.environ.pop("XDG_RUNTIME_DIR") if not runtime else None
        try:
            d = Driver("instance", *args, preexec_fn=descriptor_limit(files) if files else None)
        finally:
            if saved is not None:
                os.environ["XDG_RUNTIME_DIR"] = saved
        self.addCleanup(d.quit)
        self.assertEqual(d.expect("scheme"), "scheme ok")
        d.expect("ready")
        return d

    def handoff(self, d):
        return json.loads(d.expect("handoff ")[len("handoff "):])

    def test_second_start_hands_over_arguments_and_folder_and_exits_0(self):
        owner = self.start_owner()
        folder = tempfile.mkdtemp(prefix="work dir ")
        done = second_start("--flag", "two words", "ünï", cwd=folder)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
        self.assertEqual(self.handoff(owner), {"args": [DRIVER, "--flag", "two words", "ünï"], "cwd": folder, "thread": "main"})
        self.assertEqual(second_start().returncode, 0)
        self.assertEqual(self.handoff(owner)["args"], [DRIVER])

    def test_links_from_a_second_start_and_from_the_desktop_raise_the_new_link_event(self):
        owner = self.start_owner()
        for link in ("penvasto://auth/done?x=1", "PENVASTO://Case"):
            self.assertEqual(second_start(link).returncode, 0)
            self.handoff(owner)
            self.assertEqual(json.loads(owner.expect("link ")[5:]), [link])

        # The registered desktop entry starts a copy that hands the link over; making it the
        # default finishes beside the main loop.
        poll(lambda: subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/penvasto"], capture_output=True,
                                    text=True).stdout.strip() == "penvasto-penvasto-handler.desktop",
             "the scheme's default handler", 20, 0.1)
        # this process's GIO learns of the new default through its main loop's file monitors
        def gio_default():
            while GLib.MainContext.default().iteration(False):
                pass
            return Gio.AppInfo.get_default_for_uri_scheme("penvasto")
        poll(gio_default, "GIO's default handler of the scheme", 20, 0.1)
        os.environ["PENVASTO_DRIVER_MODE"] = "instance"  # the desktop's start inherits it
        Gio.AppInfo.launch_default_for_uri("penvasto://from-desktop", None)
        self.assertEqual(self.handoff(owner)["args"], [DRIVER, "penvasto://from-desktop"])
        self.assertEqual(json.loads(owner.expect("link ")[5:]), ["penvasto://from-desktop"])

        # Two arguments, another scheme, or junk in the link: no event.
        for args in (["penvasto://a", "more"], ["other://a"], ["penvasto://a b"], ["penvasto://\x01"]):
            self.assertEqual(second_start(*args).returncode, 0)
            self.handoff(owner)
        self.assertEqual(second_start("penvasto://last").returncode, 0)
        self.assertEqual(owner.expect("link "), 'link ["penvasto://last"]')
        self.assertEqual(len([s for s in owner.seen if s.startswith("link ")]), 4)

    def test_a_link_the_first_start_was_given_is_raised_once_listening(self):
        owner = self.start_owner("penvasto://first")
        self.assertEqual(owner.expect("link "), 'link ["penvasto://first"]')

    def test_a_dead_copys_socket_is_replaced(self):
        first = self.start_owner()
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait()
        self.assertTrue(os.path.exists(socket_path()), "the dead copy left its socket")
        owner = self.start_owner()
        self.assertEqual(second_start("again").returncode, 0)
        self.assertEqual(self.handoff(owner)["args"], [DRIVER, "again"])

    def test_one_copy_whether_or_not_the_runtime_folder_is_set(self):
        for owner_has_runtime in (True, False):
            owner = self.start_owner(runtime=owner_has_runtime)
            done = second_start("other", env=ENV if not owner_has_runtime else NO_RUNTIME)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(self.handoff(owner)["args"], [DRIVER, "other"])
            self.assertEqual(owner.quit(), 0)

    def test_leftovers_at_the_socket_and_lock_paths_do_not_stop_a_start(self):
        first = self.start_owner()
        sock = socket_path()
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait()
        os.unlink(sock)
        os.makedirs(os.path.join(sock, "inside"))
        os.unlink(LOCK)
        os.mkdir(LOCK)
        owner = self.start_owner()
        self.assertEqual(second_start("after").returncode, 0)
        self.assertEqual(self.handoff(owner)["args"], [DRIVER, "after"])
        self.assertEqual(owner.quit(), 0)

        # A folder with something in it at the lock's place is not ours to
        # empty: the message names what to remove.
        os.unlink(LOCK)
        os.makedirs(os.path.join(LOCK, "kept"))
        done = second_start()
        self.assertEqual(done.returncode, 3)
        self.assertIn(LOCK + " stands in the way of the single-instance lock", done.stderr)
        self.assertIn("remove it and start again", done.stderr)
        shutil.rmtree(LOCK)

    def test_a_start_while_the_copy_ends_takes_over(self):
        # As in a restart: the old copy stops answering, then its process ends.
        old = self.start_owner()
        old.proc.send_signal(signal.SIGSTOP)
        new = Driver("instance")
        self.addCleanup(new.quit)
        old.proc.send_signal(signal.SIGKILL)
        old.proc.wait()
        self.assertEqual(new.expect("scheme"), "scheme ok")
        new.expect("ready")
        self.assertEqual(second_start("to the new one").returncode, 0)
        self.assertEqual(self.handoff(new)["args"], [DRIVER, "to the new one"])

    def test_junk_truncated_and_oversized_messages_are_refused_and_the_copy_runs_on(self):
        owner = self.start_owner()
        body = struct.pack(">I", 1) + struct.pack(">I", 3) + b"abc" + struct.pack(">I", 1) + b"/"
        for sent in (b"GET / HTTP/1.1\r\n\r\n", struct.pack(">I", len(body)) + body[:-2], struct.pack(">I", 1 << 24),
                     struct.pack(">I", len(body)) + body + b"extra"):
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(socket_path())
                s.sendall(sent)
                s.shutdown(socket.SHUT_WR)
                self.assertEqual(s.recv(1), b"", "no acceptance")
        self.assertEqual(second_start("still").returncode, 0)
        self.assertEqual(self.handoff(owner)["args"], [DRIVER, "still"])
        self.assertEqual(owner.quit(), 0)
        refusals = [line for line in owner.stderr_text.splitlines() if line.startswith("Penvasto: hand-off message refused")]
        self.assertEqual(len(refusals), 4, owner.stderr_text)

    def test_floods_of_idle_connections_leave_descriptors_for_the_program_and_its_hand_offs(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 2000:
            self.skipTest("this test holds more than 1300 descriptors itself")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 2000), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        owner = self.start_owner(files=1024)  # the common limit
        for n in range(2):
            owner.send("need-files")  # also: its loop is serving before the flood
            self.assertEqual(owner.expect("files "), "files ok")
            held = flood(1300)
            try:
                owner.send("need-files")
                self.assertEqual(owner.expect("files "), "files ok")
                self.assertEqual(len(held), 1300, "the running copy stopped taking connections")
                done = second_start("during %d" % n)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.handoff(owner)["args"], [DRIVER, "during %d" % n])
            finally:
                for s in held:
                    s.close()
        self.assertEqual(second_start("after").returncode, 0)
        self.assertEqual(self.handoff(owner)["args"], [DRIVER, "after"])
        owner.send("need-files")
        self.assertEqual(owner.expect("files "), "files ok")
        self.assertEqual(owner.quit(), 0)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a folder of another user")
    def test_a_runtime_folder_of_another_user_is_refused(self):
        run = tempfile.mkdtemp()
        os.mkdir(os.path.join(run, "penvasto"), 0o700)
        os.chown(os.path.join(run, "penvasto"), 65534, 65534)
        done = subprocess.run([DRIVER], env=dict(ENV, XDG_RUNTIME_DIR=run), capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 3)
        self.assertIn("belongs to another user (uid 65534)", done.stderr)


if __name__ == "__main__":
    unittest.main()
