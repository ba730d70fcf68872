"""The Linux caret objects (AT-SPI text, EWMH windows, XTest chords) against a real GTK 3 editor.

Run inside tests/desktop/session.sh with PENVASTO_CARET_PROBE naming the built caret_probe.
"""

import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from editor import Editor, wait_until  # noqa: E402

TEXT = "First line\nSecond line is longer than the first\nend"


class Probe:
    """caret_probe as a child process: one JSON command, one JSON answer."""

    def __init__(self):
        self.process = subprocess.Popen([os.environ["PENVASTO_CARET_PROBE"]], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        ready = self._read()
        if not ready.get("ready"):
            raise RuntimeError("probe did not start: %r" % ready)
        if ready.get("accessibility_problem"):
            raise RuntimeError("no accessibility: " + ready["accessibility_problem"])

    def _read(self, timeout=20):
        if not select.select([self.process.stdout], [], [], timeout)[0]:
            raise RuntimeError("probe gave no answer")
        return json.loads(self.process.stdout.readline())

    def ask(self, cmd, **members):
        members["cmd"] = cmd
        self.process.stdin.write(json.dumps(members) + "\n")
        self.process.stdin.flush()
        answer = self._read()
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def inside(caret, box):
    left, top, right, bottom = caret
    x, y, width, height = box
    return x <= left <= x + width and y <= top and bottom <= y + height


def current_desktop():
    out = subprocess.run(["xprop", "-root", "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS"], check=True,
                         capture_output=True, text=True).stdout.split("\n")
    return int(out[0].split("=")[1]), int(out[1].split("=")[1])


def active_window_property():
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=True, capture_output=True, text=True).stdout
    return int(out.split("#")[1].split(",")[0].strip(), 16) if "#" in out else None


class CaretPlatformTest(unittest.TestCase):
    """One editor and one probe for all tests (each costs seconds to start); every test begins
    with the editor in front."""

    @classmethod
    def setUpClass(cls):
        cls.editor = Editor(focus="entry", texts={"entry": "hello world", "text": TEXT, "password": "secret",
                                                  "readonly": "fixed words"})
        cls.probe = Probe()

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()
        cls.editor.close()

    def setUp(self):
        self.editor.command("present")
        wait_until(lambda: self.probe.ask("foreground")["window"] == self.editor.xid, "the editor in front")

    def caret_after(self, field, offset, previous=None):
        """Puts the caret at offset and answers its box once the probe sees it in the field."""
        self.editor.focus(field)
        self.editor.select(field, offset)
        box = self.editor.field(field)["box"]

        def moved():
            caret = self.probe.ask("caret")["caret"]
            return caret if caret and inside(caret, box) and caret != previous else None

        return wait_until(moved, "the caret at %s:%d" % (field, offset))

    def test_foreground_window_process_and_executable(self):
        answer = self.probe.ask("foreground")
        self.assertEqual(answer["pid"], self.editor.pid)
        self.assertEqual(answer["exe"], os.readlink("/proc/%d/exe" % self.editor.pid))
        self.assertNotEqual(answer["own_pid"], self.editor.pid)

    def test_entry_caret_moves_with_the_offset_inside_the_field(self):
        start = self.caret_after("entry", 0)
        end = self.caret_after("entry", 11, previous=start)
        self.assertGreater(end[0], start[0] + 20)
        self.assertEqual(end[1], start[1])
        self.assertGreaterEqual(end[3] - end[1], 10)  # a text line's height, not a point

    def test_text_view_caret_and_line_end(self):
        first = self.caret_after("text", 2)
        second = self.caret_after("text", 13, previous=first)  # early in the longer second line
        self.assertGreater(second[1], first[1])
        element = self.probe.ask("element")["element"]
        self.assertEqual(element["kind"], "field")
        self.assertEqual(len(element["lines"]), 1)
        left, top, width, height = element["lines"][0]
        # the whole second line without its break: same top as the caret, ends well right of it
        self.assertEqual(top, second[1])
        self.assertGreater(left + width, second[0] + 100)
        self.assertLess(height, 2 * (second[3] - second[1]))

    def test_kinds_password_and_read_only(self):
        cases = [("entry", "field", False, False), ("text", "field", False, False),
                 ("password", "field", True, False), ("readonly", "field", False, True)]
        for field, kind, password, read_only in cases:
            with self.subTest(field=field):
                self.editor.focus(field)
                element = wait_until(
                    lambda: (lambda e: e if e and e["password"] == password and e["read_only"] == read_only
                             else None)(self.probe.ask("element")["element"]),
                    "the %s element" % field)
                self.assertEqual(element["kind"], kind)

    def test_selection_and_whole_text(self):
        self.editor.focus("entry")
        self.editor.set_text("entry", "hello world")
        self.editor.select("entry", 6, 11)
        element = wait_until(lambda: (lambda e: e if e and e["selection"] == "world" else None)(
            self.probe.ask("element", read=True)["element"]), "the selection")
        self.assertEqual(element["value"], "hello world")
        self.assertEqual(element["document"], "hello world")
        self.editor.select("entry", 3)
        element = wait_until(lambda: (lambda e: e if e and e["selection"] == "" else None)(
            self.probe.ask("element", read=True)["element"]), "no selection")
        self.assertEqual(element["value"], "hello world")

    def test_unchanged_caret_asks_nothing_and_a_moved_window_is_read_again(self):
        caret = self.caret_after("entry", 4)

        def settled():
            # the events of the caret move may still be arriving: wait until passes stop asking
            before = self.probe.ask("calls")["calls"]
            time.sleep(0.1)
            self.probe.ask("caret")
            self.probe.ask("element")
            return self.probe.ask("calls")["calls"] == before

        wait_until(settled, "the last events of the caret move")
        before = self.probe.ask("calls")["calls"]
        for _ in range(5):
            self.assertEqual(self.probe.ask("caret")["caret"], caret)
            self.probe.ask("element")
        self.assertEqual(self.probe.ask("calls")["calls"], before)
        # moving the window moves the caret on the screen without any accessibility event
        self.editor.command("move", x=300, y=220)
        moved = wait_until(lambda: (lambda c: c if c and c != caret else None)(self.probe.ask("caret")["caret"]),
                           "the caret to follow the window")
        box = self.editor.field("entry")["box"]
        self.editor.command("move", x=100, y=100)
        self.assertTrue(inside(moved, box), (moved, box))

    def test_focus_in_a_window_without_text(self):
        self.editor.command("plain")
        wait_until(lambda: self.probe.ask("foreground")["window"] not in (None, self.editor.xid), "the plain window")
        wait_until(lambda: self.probe.ask("caret")["caret"] is None, "no caret")
        element = self.probe.ask("element")["element"]
        self.assertTrue(element is None or element["kind"] == "other", element)

    def test_chords_select_copy_and_paste_even_with_shift_held(self):
        self.editor.focus("entry")
        self.editor.set_text("entry", "hello world")
        self.editor.select("entry", 0)
        # the user may still hold Shift from Ctrl+Shift+Space; Ctrl+Shift+A would select nothing
        subprocess.run(["xdotool", "keydown", "shift"], check=True)
        try:
            self.assertTrue(self.probe.ask("chord", key="A")["ok"])
        finally:
            subprocess.run(["xdotool", "keyup", "shift"], check=True)
        self.editor.wait_for(lambda s: s["fields"]["entry"]["selection"] == [0, 11], what="Ctrl+A")
        self.editor.set_clipboard("before")
        self.assertTrue(self.probe.ask("chord", key="C")["ok"])
        wait_until(lambda: self.editor.clipboard() == "hello world", "Ctrl+C to copy")
        self.editor.set_clipboard("pasted")
        self.assertTrue(self.probe.ask("chord", key="V")["ok"])
        self.editor.wait_for(lambda s: s["fields"]["entry"]["text"] == "pasted", what="Ctrl+V")

    def test_minimised_window_is_restored_and_raised(self):
        self.editor.command("plain")
        wait_until(lambda: self.probe.ask("foreground")["window"] != self.editor.xid, "the plain window in front")
        self.editor.command("minimize")
        wait_until(lambda: self.probe.ask("minimised", window=self.editor.xid)["minimised"], "minimised")
        self.assertTrue(self.probe.ask("restore", window=self.editor.xid)["ok"])
        self.assertTrue(self.probe.ask("raise", window=self.editor.xid)["ok"])
        wait_until(lambda: self.probe.ask("foreground")["window"] == self.editor.xid, "the editor in front again")
        self.assertFalse(self.probe.ask("minimised", window=self.editor.xid)["minimised"])

    def test_window_moved_to_another_desktop_is_raised_there(self):
        here, count = current_desktop()
        other = (here + 1) % count
        self.assertEqual(self.probe.ask("desktop", window=self.editor.xid)["desktop"], str(here))
        self.assertTrue(self.probe.ask("move", window=self.editor.xid, desktop=str(other))["ok"])
        self.addCleanup(lambda: subprocess.run(["xdotool", "set_desktop", str(here)], check=True))
        self.addCleanup(self.probe.ask, "move", window=self.editor.xid, desktop=str(here))
        wait_until(lambda: self.probe.ask("desktop", window=self.editor.xid)["desktop"] == str(other), "moved")
        wait_until(lambda: self.probe.ask("foreground")["window"] != self.editor.xid, "the editor to leave")
        self.assertTrue(self.probe.ask("raise", window=self.editor.xid)["ok"])
        wait_until(lambda: self.probe.ask("foreground")["window"] == self.editor.xid, "the editor in front")
        self.assertEqual(current_desktop()[0], other)
        self.assertFalse(self.probe.ask("move", window=self.editor.xid, desktop="x")["ok"])

    def test_hung_application_costs_one_time_out_and_is_asked_again_once_it_answers(self):
        self.editor.focus("entry")
        os.kill(self.editor.pid, signal.SIGSTOP)
        stopped = True
        try:
            fresh = Probe()  # knows nothing yet, so it must ask the stopped editor
            try:
                first = fresh.ask("caret")
                self.assertIsNone(first["caret"])
                self.assertLess(first["ms"], 1500)
                again = fresh.ask("caret")
                # less than one more time-out (300 ms): the hung application is left alone
                self.assertLess(again["ms"], 300)
                os.kill(self.editor.pid, signal.SIGCONT)
                stopped = False
                # the editor sends nothing new: its focus is looked for again once the pause is over
                wait_until(lambda: fresh.ask("caret")["caret"] is not None, "the caret once the editor answers",
                           timeout=20)
            finally:
                fresh.close()
        finally:
            if stopped:
                os.kill(self.editor.pid, signal.SIGCONT)



class ClosedWindowTest(unittest.TestCase):
    """Its own editor and probe: the shared editor must not be moved out of the way."""

    def test_a_closed_window_the_desktop_still_names_is_not_in_front(self):
        # With nothing else to focus, openbox leaves the active-window property naming a window
        # that is gone; taken for another program's window, it kept the tracker rechecking.
        probe = Probe()
        editor = Editor()
        try:
            editor.command("present")
            wait_until(lambda: probe.ask("foreground")["window"] == editor.xid, "the editor in front")
            editor.process.kill()
            editor.process.wait()
            wait_until(lambda: probe.ask("foreground")["window"] is None, "nothing in front")
            self.assertEqual(active_window_property(), editor.xid)
        finally:
            editor.close()
            probe.close()


if __name__ == "__main__":
    unittest.main()
