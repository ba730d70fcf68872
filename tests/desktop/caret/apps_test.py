"""The caret loop in real applications installed from Debian's packages: one start of the program
and of each application, several checks in it. Each application reports focus, caret and text in
its own way (GTK 3, GTK 4 in window coordinates, Qt 5 with the older event layout, Chromium and
Firefox with an empty caret box at the end of the text, Firefox with its boxes filled in late).

Environment as assistant_test (PENVASTO_PROGRAM and the writing service), and GDK_SCALE: the
scale the session runs at (the caller sizes the screen for it). An application that is not
installed skips its class.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from assistant_test import (PASS_S, SEEN_S, Program, WritingService, button_named, find_in_pages,  # noqa: E402
                            ask_in_panel, geometry, press, version_showing)
from editor import wait_until  # noqa: E402
from waiting import stop  # noqa: E402

SCALE = int(os.environ.get("GDK_SCALE", "1") or 1)
FIRST, SECOND = "Hello brave world", "second"
TEXT = FIRST + "\n" + SECOND
TOLERANCE = 3


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True).stdout.strip()


def active_window():
    out = xdotool("getactivewindow")
    return int(out) if out.isdigit() else None


def content_box(window):
    """The window's content on the screen: its X geometry less the shadow GTK 4 draws around it."""
    g = geometry(window)
    if g is None:
        return None
    x, y, width, height = g
    out = subprocess.run(["xprop", "-id", str(window), "_GTK_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    numbers = [int(n) for n in re.findall(r"\d+", out.split("=")[-1])] if "=" in out else []
    if len(numbers) == 4:
        left, right, top, bottom = numbers
        return x + left, y + top, width - left - right, height - top - bottom
    return g


def clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=5)
    return out.stdout if out.returncode == 0 else None


def set_clipboard(text):
    # xclip stays behind to serve the selection until another program takes it
    subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE, text=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).communicate(text, timeout=5)


def focused_text(pid):
    """The application's focused editable text object, read afresh."""
    def wanted(node, Atspi):
        states = node.get_state_set()
        return states.contains(Atspi.StateType.FOCUSED) and states.contains(Atspi.StateType.EDITABLE) \
            and node.get_text_iface() is not None
    return find_in_pages(pid, wanted)


def text_of(pid):
    node = focused_text(pid)
    if node is None:
        return None
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count())


def char_right_edge(node, window, offset):
    """The right edge, top and height of one character of a text object in physical pixels, asked
    in the plainest way the toolkit answers: screen coordinates, else window coordinates from the
    content's corner."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
    if node is None:
        return None
    text = node.get_text_iface()
    try:
        box = text.get_character_extents(offset, Atspi.CoordType.SCREEN)
        x0, y0 = 0, 0
    except GLib.Error:
        box = text.get_character_extents(offset, Atspi.CoordType.WINDOW)
        x0, y0 = content_box(window)[:2]
    if box.height <= 0:
        return None
    return x0 + (box.x + box.width) * SCALE, y0 + box.y * SCALE, box.height * SCALE


def expected_bubble(anchor):
    """Where the bubble goes for an anchor (x, y, caret height): right of it, centred on it."""
    x, y, height = anchor
    h = max(height, 16)
    side = round(min(max(h, 14 * SCALE), 32 * SCALE))
    return x + 1 + 2 * SCALE, y + (h - side) / 2, side


def near(bubble, expected, size=True):
    """The bubble's top-left corner where expected, and its size too unless `size` is false: the
    window keeps the size of a larger caret seen before (a password field's box) until the
    placement learns to shrink it, a fix apart from this layer."""
    if bubble is None or expected is None:
        return False
    left, top, width, _ = bubble
    x, y, side = expected
    return abs(left - x) <= TOLERANCE and abs(top - y) <= TOLERANCE and (not size or abs(width - side) <= TOLERANCE)


class AppCase:
    """One application: started once with the program beside it; every check begins with it in front."""

    command = None
    env = {}
    start_timeout = 30
    # started while the program already runs, as most applications are: the program learns of
    # the application's first focus from the events it sends as it starts
    after_program = False
    line_end_keys = ["ctrl+End"]

    @classmethod
    def setUpClass(cls):
        if shutil.which(cls.command[0]) is None:
            raise unittest.SkipTest(cls.command[0] + " is not installed")
        try:
            cls._start()
        except BaseException:
            cls.tearDownClass()  # unittest does not when set-up fails
            raise

    @classmethod
    def _start(cls):
        try:
            cls.service = WritingService()
        except unittest.SkipTest:
            cls.service = None
        cls.home = tempfile.mkdtemp(prefix="penvasto-app-")
        if cls.after_program:
            cls.program = Program({})
            time.sleep(5)  # the program settled: listening, its tracker idle with nothing in front
        env = dict(os.environ, HOME=cls.home, **cls.env)
        cls.app = subprocess.Popen(cls.command_in(cls.home), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.window = wait_until(lambda: cls._own_window(), cls.command[0] + "'s window", timeout=cls.start_timeout)
        cls.pid = int(xdotool("getwindowpid", str(cls.window)))
        # a page loads after its window shows
        try:
            wait_until(lambda: focused_text(cls.pid), "the focused text of " + cls.command[0],
                       timeout=cls.start_timeout)
        except AssertionError:
            front = active_window()
            name = xdotool("getwindowname", str(front)) if front else None
            raise AssertionError("no focused text in %s; in front: %r" % (cls.command[0], name))
        if not cls.after_program:
            cls.program = Program({})

    @classmethod
    def command_in(cls, home):
        """The command line, given the application's private home."""
        return cls.command

    @classmethod
    def _own_window(cls):
        window = active_window()
        if window is None:
            return None
        pid = xdotool("getwindowpid", str(window))
        # the window may belong to a child of a starter script (lowriter, chromium)
        pid = int(pid) if pid.isdigit() else None
        for _ in range(4):
            if pid is None or pid == cls.app.pid:
                break
            pid = cls._parent(pid)
        return window if pid == cls.app.pid else None

    @staticmethod
    def _parent(pid):
        try:
            with open("/proc/%d/stat" % pid) as stat:
                return int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            return None

    @classmethod
    def tearDownClass(cls):
        if cls.timings:
            print("\n%s at scale %d: %s; bubble off by at most %.1f px" % (cls.__name__, SCALE, ", ".join(
                "%s %.2f s" % item for item in sorted(cls.timings.items())), max(cls.errors.values(), default=0)),
                file=sys.stderr)
        for closing in (getattr(cls, "program", None), getattr(cls, "service", None)):
            if closing is not None:
                closing.close()
        if getattr(cls, "app", None) is not None:
            stop(cls.app)
        shutil.rmtree(getattr(cls, "home", ""), ignore_errors=True)

    def a11y_pid(self):
        return self.pid

    def text_node(self):
        """The text object that holds the caret."""
        return focused_text(self.a11y_pid())

    def whole_text(self):
        return text_of(self.a11y_pid())

    def front(self):
        xdotool("windowactivate", "--sync", str(self.window))
        wait_until(lambda: active_window() == self.window, "the application in front")

    def write(self, text):
        """The application's whole text replaced by `text`, typed; the caret at its end."""
        self.front()
        press("ctrl+a", "BackSpace")
        wait_until(lambda: self.whole_text() == "", "the text cleared")
        lines = text.split("\n")
        for i, line in enumerate(lines):
            if i:
                press("Return")
            subprocess.run(["xdotool", "type", "--delay", "10", line], check=True)
        wait_until(lambda: self.whole_text() == text, "the typed text")

    def bubble_near(self, offset, what, size=True):
        def close():
            bubble = self.program.bubble_geometry()
            anchor = char_right_edge(self.text_node(), self.window, offset)
            expected = expected_bubble(anchor) if anchor else None
            self.last = (bubble, expected)
            return bubble if near(bubble, expected, size) else None
        try:
            # each application reports its caret in its own time, and a loaded machine slows them all
            bubble = wait_until(close, what, timeout=30)
        except AssertionError:
            raise AssertionError("%s: bubble %r, expected %r" % (what, *self.last))
        expected = self.last[1]
        error = max(abs(bubble[0] - expected[0]), abs(bubble[1] - expected[1]))
        self.errors[what] = error
        return bubble

    def test_bubble_follows_the_caret_and_the_window_and_goes_when_the_focus_leaves(self):
        self.write(TEXT)
        started = time.monotonic()
        # offsets count in the focused text object: the whole text, or its last paragraph
        last = self.text_node().get_text_iface().get_character_count() - 1
        at_end = self.bubble_near(last, "the bubble after the last character")
        self.timings["first bubble"] = time.monotonic() - started
        # up one line: the bubble goes to the end of the first line
        started = time.monotonic()
        press("Up")
        self.bubble_near(len(FIRST) - 1, "the bubble at the end of the first line")
        self.timings["follows"] = time.monotonic() - started
        x, y = geometry(self.window)[:2]
        started = time.monotonic()
        xdotool("windowmove", "--sync", str(self.window), str(x + 40 * SCALE), str(y + 30 * SCALE))
        moved = self.bubble_near(len(FIRST) - 1, "the bubble after the window moved")
        self.timings["window move"] = time.monotonic() - started
        self.assertNotEqual(moved[:2], at_end[:2])
        # a window without accessible text takes the focus
        away = subprocess.Popen(["xmessage", "-center", "away"])
        self.addCleanup(away.wait)
        self.addCleanup(away.terminate)
        # the focus changed between the last look that saw the application and the first that did not
        deadline = time.monotonic() + 10
        while True:
            before = time.monotonic()
            if active_window() not in (None, self.window):
                break
            self.assertLess(before, deadline, "the focus did not leave the application")
        after = time.monotonic()
        wait_until(lambda: self.program.bubble_geometry() is None, "the bubble to go", timeout=2 * SEEN_S)
        gone = time.monotonic()
        self.timings["goes"] = gone - after
        self.assertGreater(gone - before, 0.4 - PASS_S)
        self.assertLess(gone - after, SEEN_S, "the bubble took %.3f s to go" % (gone - after))
        self.front()
        self.bubble_near(len(FIRST) - 1, "the bubble back with the focus")

    # -- capture and paste-back through the writing service

    def open_and_ask(self, instruction="clearer"):
        press("ctrl+shift+space")
        wait_until(self.program.panel_geometry, "the panel", timeout=10)
        return ask_in_panel(self.program, self.service, instruction, timeout=10)

    def replace(self, answer):
        wait_until(lambda: find_in_pages(self.program.pid, version_showing(answer)), "the answer in the panel",
                   timeout=15)
        wait_until(lambda: find_in_pages(self.program.pid, button_named("Replace")), "the Replace button", timeout=15)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib

        def attempt():
            button = find_in_pages(self.program.pid, button_named("Replace"))
            try:
                return button is not None and button.get_action_iface().do_action(0) is not None
            except GLib.Error:
                return False
        wait_until(attempt, "a press of the Replace button", timeout=15)

    def test_selection_and_whole_text_captured_and_replaced_with_the_clipboard_back(self):
        if self.service is None:
            self.skipTest("the program was not built against the local writing service")
        self.service.control("reset")
        self.service.control("set", accounts=False)
        self.write(TEXT)
        press("ctrl+Home")
        press(*(["Right"] * 6))
        press(*(["shift+Right"] * 5))
        set_clipboard("earlier clipboard")
        self.bubble_near(len(FIRST) - 1, "the bubble at the selection's line", size=False)
        started = time.monotonic()
        sent = self.open_and_ask()
        self.timings["capture and ask"] = time.monotonic() - started
        self.assertIn('"""\nbrave\n"""', sent)
        self.replace("Put simply: Brave.")
        started = time.monotonic()
        wanted = "Hello Put simply: Brave. world\n" + SECOND
        try:
            wait_until(lambda: self.whole_text() == wanted, "the answer in the application", timeout=10)
        except AssertionError:
            # a paste that never came leaves the answer on the clipboard; a slow one, the old text
            raise AssertionError("the answer in the application: it holds %r, the clipboard %r"
                                 % (self.whole_text(), clipboard()))
        self.timings["replace"] = time.monotonic() - started
        wait_until(lambda: clipboard() == "earlier clipboard", "the earlier clipboard text", timeout=5)
        # nothing selected: the whole text
        self.front()
        press("ctrl+End")
        sent = self.open_and_ask()
        self.assertIn('"""\n%s\n"""' % wanted, sent)
        press("Escape")

    def test_ten_presses_each_open_the_panel(self):
        opened = 0
        for _ in range(10):
            self.front()
            subprocess.run(["xdotool", "keydown", "ctrl+shift+space"], check=True)
            time.sleep(0.3)  # held as a person holds them
            subprocess.run(["xdotool", "keyup", "ctrl+shift+space"], check=True)
            try:
                started = time.monotonic()
                wait_until(lambda: self.program.panel_geometry() and active_window() != self.window, "the panel",
                           timeout=2 * SEEN_S)
                self.timings["panel opens"] = max(self.timings.get("panel opens", 0), time.monotonic() - started)
                opened += 1
            except AssertionError:
                pass
            press("Escape")
            wait_until(lambda: self.program.panel_geometry() is None, "the panel to hide", timeout=2 * SEEN_S)
        self.assertEqual(opened, 10)


class Mousepad(AppCase, unittest.TestCase):
    command = ["mousepad", "--disable-server"]
    timings = {}
    errors = {}


class GnomeTextEditor(AppCase, unittest.TestCase):
    command = ["gnome-text-editor", "--standalone", "--ignore-session"]
    timings = {}
    errors = {}


class FeatherPad(AppCase, unittest.TestCase):
    command = ["featherpad", "--standalone"]
    # Qt reads its own scale setting, not GDK's
    env = {"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb",
           "QT_SCALE_FACTOR": str(SCALE)}
    timings = {}
    errors = {}


class Gtk4DemoStartedAfter(AppCase, unittest.TestCase):
    """GTK 4's demo of a text view with undo, started after the program: GTK 4 tells the first
    focus of its text view before the view can be read over the bus, and tells no other until the
    window loses the focus. The first test types in it without any change of focus."""

    command = ["gtk4-demo", "--run=textundo"]
    after_program = True
    timings = {}
    errors = {}


PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "fields.html")


class FieldsPage(AppCase):
    """A browser showing the local page: a textarea (focused at load), an input and a password field."""

    def test_password_field_gives_nothing(self):
        if self.service is None:
            self.skipTest("the program was not built against the local writing service")
        self.write(TEXT)
        press("Tab", "Tab")
        subprocess.run(["xdotool", "type", "--delay", "10", "secret"], check=True)
        wait_until(lambda: self.program.bubble_geometry() is None, "the bubble to go", timeout=5)
        sent = self.open_and_ask()
        self.assertNotIn("secret", sent)
        self.assertTrue(sent.startswith("My text field is empty."), sent)
        press("Escape")
        self.front()
        press("shift+Tab", "shift+Tab")


class Chromium(FieldsPage, unittest.TestCase):
    command = ["chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
               "--no-default-browser-check", "--password-store=basic", "--disable-gpu",
               "--disable-features=Translate", "--app=file://" + PAGE]
    start_timeout = 60
    timings = {}
    errors = {}

    @classmethod
    def command_in(cls, home):
        return cls.command + ["--user-data-dir=" + os.path.join(home, "chromium")]


class Firefox(FieldsPage, unittest.TestCase):
    """Firefox ESR in a fresh profile: no first-run pages, accessibility forced on, a window smaller
    than the screen so that it can be moved."""

    command = ["firefox-esr", "--no-remote", "--new-instance", "--width", "900", "--height", "600"]
    # its content sandbox needs user namespaces, which a container running as root may not give
    env = {"GNOME_ACCESSIBILITY": "1", "MOZ_DISABLE_CONTENT_SANDBOX": "1", "MOZ_DISABLE_GMP_SANDBOX": "1"}
    start_timeout = 60
    timings = {}
    errors = {}
    prefs = {
        "accessibility.force_disabled": -1,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "startup.homepage_welcome_url": "",
        "browser.aboutwelcome.enabled": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "browser.sessionstore.resume_from_crash": False,
        "browser.tabs.warnOnClose": False,
        "signon.rememberSignons": False,
    }

    @classmethod
    def command_in(cls, home):
        profile = os.path.join(home, "firefox")
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in cls.prefs.items():
                f.write('user_pref("%s", %s);\n' % (name, json.dumps(value)))
        return cls.command + ["--profile", profile, "file://" + PAGE]


def writer_version():
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libreoffice-writer"], capture_output=True, text=True).stdout
    found = re.search(r"(\d+\.\d+)\.", out)
    return found.group(1) if found else ""


class Writer(AppCase, unittest.TestCase):
    """LibreOffice Writer: a text object per paragraph, whose offsets are the paragraph's; the
    whole text is the document's. Its caret is reported about 25 px above the one it draws, and
    the bubble follows the report."""

    command = ["lowriter", "--norestore", "--nologo"]
    start_timeout = 90
    timings = {}
    errors = {}

    @classmethod
    def command_in(cls, home):
        # no tip of the day over the document, no news of a first start of this version
        profile = os.path.join(home, ".config", "libreoffice", "4", "user")
        os.makedirs(profile)
        with open(os.path.join(profile, "registrymodifications.xcu"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<oor:items xmlns:oor="http://openoffice.org/2001/registry"'
                    ' xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
                    '<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay"'
                    ' oor:op="fuse"><value>false</value></prop></item>\n'
                    '<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion"'
                    ' oor:op="fuse"><value>%s</value></prop></item>\n'
                    '</oor:items>\n' % writer_version())
        return cls.command

    def paragraphs(self):
        node = focused_text(self.a11y_pid())
        document = node.get_parent() if node is not None else None
        if document is None:
            return []
        return [document.get_child_at_index(i) for i in range(document.get_child_count())]

    def text_node(self):
        # the paragraph the caret left keeps its focused state; only the caret's one has an offset
        for paragraph in self.paragraphs():
            text = paragraph.get_text_iface()
            if text is not None and text.get_caret_offset() >= 0:
                return paragraph
        return None

    def whole_text(self):
        paragraphs = self.paragraphs()
        if not paragraphs:
            return None
        texts = [p.get_text_iface() for p in paragraphs]
        return "\n".join(t.get_text(0, t.get_character_count()) if t is not None else "" for t in texts)


if __name__ == "__main__":
    unittest.main()
