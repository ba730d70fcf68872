"""The assistant end to end: the real program in a private desktop with the test editor as the
user's application. The bubble follows the editor's caret; Ctrl+Shift+Space captures the text;
an instruction streams the local writing service's answer; Replace and Ctrl+Enter put it back
and the user's earlier clipboard text returns.

Environment (set by tests/desktop/caret/CMakeLists.txt):
  PENVASTO_PROGRAM      the built program
  PENVASTO_SITE_URL     the address it was built against; the service tests need it to be
                        https://127.0.0.1:PORT with PENVASTO_CA_FILE set, as scripts/test.sh
                        builds build/release; they start the service on that port themselves
  PENVASTO_CA_FILE      the local writing service's authority (its folder holds the server's keys)
  PENVASTO_SOURCE_DIR   the source tree (tools/writing-service)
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import clipboard_owner  # noqa: E402
from editor import Editor, wait_until  # noqa: E402
from writing_service import WritingService  # noqa: E402
from waiting import stop  # noqa: E402

PASS_S = 0.150
# The longest a user waits to see the bubble react, with room for a loaded 2-core machine: the
# exact cadence (a pass every 150 ms, the bubble gone on the fourth lost pass) is checked against
# an injected clock in the tracker's unit tests; here it is only that the user sees it happen.
SEEN_S = 5.0
IDENTIFIER = "com.penvasto.desktop"


def x_windows_of(pid):
    """Top-level X windows that carry the process id, mapped or not."""
    out = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def window_type(window):
    out = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
    return out.split("=")[-1].strip()


def geometry(window):
    """(x, y, width, height) on the screen when the window is viewable, else None."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    if "IsViewable" not in out:
        return None
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))


def caret_of_editor(editor_pid):
    """The editor's caret as AT-SPI gives it (screen pixels): x, y, height, and its line's right end."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != editor_pid:
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                text = node.get_text_iface()
                offset = text.get_caret_offset()
                box = text.get_character_extents(offset, Atspi.CoordType.SCREEN)
                line = text.get_string_at_offset(offset, Atspi.TextGranularity.LINE)
                end = line.end_offset - (1 if line.content.endswith("\n") else 0)
                right = None
                if end > line.start_offset:
                    r = text.get_range_extents(line.start_offset, end, Atspi.CoordType.SCREEN)
                    right = r.x + r.width
                return box.x, box.y, box.height, right
            stack.extend(node.get_child_at_index(k) for k in range(node.get_child_count()))
    return None


def family_of(pid):
    """The process and its children (the web content runs in a child process)."""
    pids = {pid}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        pids.add(int(entry))
            except OSError:
                pass
    return pids


def find_in_pages(program_pid, wanted):
    """The first accessible of the program's pages for which wanted(node) holds, else None. The
    tree is walked afresh each time: the pages change under it while the answer streams."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
    pids = family_of(program_pid)
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() not in pids:
                continue
        except GLib.Error:
            continue
        stack, budget = [app], 3000
        while stack and budget > 0:
            budget -= 1
            node = stack.pop()
            if node is None:  # a child that went while the walk ran
                continue
            try:
                if wanted(node, Atspi):
                    return node
                stack.extend(node.get_child_at_index(k) for k in range(node.get_child_count()))
            except GLib.Error:
                continue
    return None


def button_named(name_start):
    return lambda node, Atspi: (node.get_role() == Atspi.Role.PUSH_BUTTON
                                and (node.get_name() or "").startswith(name_start))


def focused_entry_named(name):
    return lambda node, Atspi: (node.get_role() == Atspi.Role.ENTRY and node.get_name() == name
                                and node.get_state_set().contains(Atspi.StateType.FOCUSED))


def version_showing(text):
    # a version is a radio button; its content is its name
    return lambda node, Atspi: node.get_role() == Atspi.Role.RADIO_BUTTON and text in (node.get_name() or "")


def ask_in_panel(program, service, instruction, timeout):
    """Types the instruction into the open panel and sends it; answers the text the service got."""
    # keys typed before the panel's question field holds the focus would land in the application
    wait_until(lambda: find_in_pages(program.pid, focused_entry_named("Ask Penvasto")),
               "the panel's question field focused", timeout=timeout)
    before = len(service.chats())
    subprocess.run(["xdotool", "type", "--delay", "5", instruction], check=True)
    press("Return")
    chat = wait_until(lambda: (lambda c: c[before] if len(c) > before else None)(service.chats()),
                      "the chat request")
    return json.loads(chat["body"])["messages"][-1]["content"]


class Program:
    """The program in the session, with its settings written first (and `env` added to its
    environment)."""

    def __init__(self, settings, env=None):
        self.home = tempfile.mkdtemp(prefix="penvasto-home-")
        folder = os.path.join(self.home, ".config", IDENTIFIER)
        os.makedirs(folder)
        record = {"show_bubble": True, "onboarded": True, "hidden_apps": []}
        record.update(settings)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(record, f)
        environment = dict(os.environ, HOME=self.home, **(env or {}))
        environment.pop("XDG_CONFIG_HOME", None)
        self.process = subprocess.Popen([os.environ["PENVASTO_PROGRAM"]], env=environment)
        self.pid = self.process.pid
        self._windows = {}
        wait_until(lambda: x_windows_of(self.pid), "the program on the display", timeout=30)

    def _viewable(self, kind):
        # GTK creates the X windows when they are first shown: look them up until found. Once
        # found, one window is asked alone: the timing tests poll it, and a poll of every window
        # of the program costs several processes, too slow on a loaded machine.
        known = self._windows.get(kind)
        if known is not None:
            return geometry(known)
        for window in x_windows_of(self.pid):
            if kind in window_type(window):
                g = geometry(window)
                if g:
                    self._windows[kind] = window
                    return g
        return None

    def bubble_geometry(self):
        """The bubble (the program's utility window) when it shows, else None."""
        return self._viewable("UTILITY")

    def panel_geometry(self):
        return self._viewable("NORMAL")

    def close(self):
        stop(self.process)
        shutil.rmtree(self.home, ignore_errors=True)


def press(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=True)


class BubbleTest(unittest.TestCase):
    """The bubble beside the caret; no writing service needed."""

    def start(self, settings=None, **editor_args):
        self.editor = Editor(**editor_args)
        self.addCleanup(self.editor.close)
        self.program = Program(settings(self.editor) if settings else {})
        self.addCleanup(self.program.close)
        self.editor.command("present")

    def test_bubble_right_of_the_caret_and_following_it(self):
        self.start(focus="text", texts={"text": "A short line\nA much longer second line of text"})
        self.editor.select("text", 4)
        wait_until(self.program.bubble_geometry, "the bubble", timeout=10)
        # the caret moves to the longer line: the bubble follows. It is waited for where it belongs
        # rather than taken at its first change, which on a loaded machine can still be a late
        # placement on the first line.
        started = time.monotonic()
        self.editor.select("text", 17)
        x, y, height, line_right = caret_of_editor(self.editor.pid)
        anchor_x = max(x, line_right if line_right is not None else x)

        def beside_the_second_line():
            g = self.program.bubble_geometry()
            return g if g and abs(g[0] - (anchor_x + 3)) <= 1 else None  # 1 + 2·scale right of the line's end
        moved = wait_until(beside_the_second_line, "the bubble to follow the caret", timeout=2 * SEEN_S)
        took = time.monotonic() - started
        self.assertLess(took, SEEN_S, "the bubble took %.3f s" % took)

        left, top, width, side = moved
        self.assertEqual(width, side)
        self.assertEqual(side, min(max(max(height, 16), 14), 32))
        h = max(height, 16)
        self.assertAlmostEqual(top + side / 2, y + h / 2, delta=1)  # centred on the caret

    def test_bubble_goes_about_450_ms_after_the_focus_leaves_the_caret(self):
        self.start(focus="entry", texts={"entry": "some text"})
        self.editor.select("entry", 4)
        wait_until(self.program.bubble_geometry, "the bubble", timeout=10)
        self.editor.command("plain")
        # timed from the moment the focus is in the window without a caret: opening that window
        # takes a loaded machine a while, and the program cannot know of it before
        self.editor.wait_for(lambda s: s["focus"] == "plain", what="the focus in the window without a caret")
        started = time.monotonic()
        wait_until(lambda: self.program.bubble_geometry() is None, "the bubble to go", timeout=2 * SEEN_S)
        took = time.monotonic() - started
        # not before 400 ms of lost passes (load only makes it later), and soon after
        self.assertGreater(took, 0.4 - PASS_S)
        self.assertLess(took, SEEN_S, "the bubble took %.3f s to go" % took)

    def test_hidden_application_never_shows_the_bubble(self):
        # the editor runs as python3.x: hide it by its executable's name in other letter case
        def hide_editor(editor):
            exe = os.path.basename(os.readlink("/proc/%d/exe" % editor.pid))
            return {"hidden_apps": [{"id": exe.upper(), "name": "Python"}]}

        self.start(settings=hide_editor, focus="entry", texts={"entry": "private"})
        self.editor.select("entry", 3)
        time.sleep(3.0)  # set-up and many passes with the caret in the hidden application
        self.assertIsNone(self.program.bubble_geometry())


class AssistantTest(unittest.TestCase):
    """Capture, streamed answer and paste-back through the local writing service."""

    @classmethod
    def setUpClass(cls):
        cls.service = WritingService()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        self.service.control("reset")
        self.service.control("set", accounts=False)
        self.editor = Editor(focus="entry", texts={"entry": "hello brave world"})
        self.addCleanup(self.editor.close)
        self.program = Program({})
        self.addCleanup(self.program.close)
        self.editor.command("present")
        # the bubble shows once set-up is over and the tracker has found the caret
        wait_until(self.program.bubble_geometry, "the bubble beside the caret", timeout=20)

    def open_with_shortcut(self):
        press("ctrl+shift+space")
        wait_until(self.program.panel_geometry, "the panel")

    def ask(self, instruction):
        return ask_in_panel(self.program, self.service, instruction, timeout=20)

    def answered(self, answer, button="Replace"):
        """Waits for the whole answer in the panel; answers its Replace button (Insert when nothing
        was captured), which the panel shows only once the answer has ended."""
        wait_until(lambda: find_in_pages(self.program.pid, version_showing(answer)), "the answer in the panel",
                   timeout=15)
        return wait_until(lambda: find_in_pages(self.program.pid, button_named(button)), "the %s button" % button,
                          timeout=15)

    def press_replace(self, button="Replace"):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib

        def attempt():
            found = find_in_pages(self.program.pid, button_named(button))
            if found is None:
                return False
            try:
                found.get_action_iface().do_action(0)
                return True
            except GLib.Error:  # the page rebuilt its versions between the walk and the press
                return False
        wait_until(attempt, "a press of the %s button" % button, timeout=15)

    def test_selection_is_captured_answered_and_replaced_with_the_clipboard_restored(self):
        self.editor.set_clipboard("earlier clipboard")
        self.editor.select("entry", 6, 11)
        self.open_with_shortcut()
        sent = self.ask("clearer")
        self.assertIn('"""\nbrave\n"""', sent)
        self.answered("Put simply: Brave.")
        press("ctrl+Return")
        state = self.editor.wait_for(lambda s: "Put simply" in s["fields"]["entry"]["text"], timeout=10,
                                     what="the answer in the editor")
        self.assertEqual(state["fields"]["entry"]["text"], "hello Put simply: Brave. world")
        wait_until(lambda: self.editor.clipboard() == "earlier clipboard", "the earlier clipboard text", timeout=5)

    def test_whole_field_when_nothing_is_selected_and_the_replace_button(self):
        self.editor.set_clipboard("earlier clipboard")
        self.editor.select("entry", 3)
        self.open_with_shortcut()
        sent = self.ask("clearer")
        self.assertIn('"""\nhello brave world\n"""', sent)
        self.answered("Put simply: Hello brave world.")
        self.press_replace()
        state = self.editor.wait_for(lambda s: "Put simply" in s["fields"]["entry"]["text"], timeout=10,
                                     what="the answer in the editor")
        self.assertEqual(state["fields"]["entry"]["text"], "Put simply: Hello brave world.")
        wait_until(lambda: self.editor.clipboard() == "earlier clipboard", "the earlier clipboard text", timeout=5)

    def test_an_image_and_rich_text_on_the_clipboard_are_back_after_the_capture_and_the_replace(self):
        # an empty field: the copies find nothing, and the image must not go with them
        self.editor.set_text("entry", "")
        self.editor.select("entry", 0)
        image = clipboard_owner.png(200, 200)
        xclip = clipboard_owner.offer("image/png", image)
        self.addCleanup(xclip.kill)
        self.open_with_shortcut()
        xclip.wait(timeout=10)  # the copies took the clipboard from it
        wait_until(lambda: clipboard_owner.forms() == {"image/png": image}, "the image back on the clipboard", timeout=10)

        owner = clipboard_owner.Owner({"text/html": b"<i>earlier</i> rich text",
                                       "text/plain;charset=utf-8": b"earlier rich text"})
        self.addCleanup(owner.close)
        before = clipboard_owner.forms()
        self.assertEqual(before["text/html"], b"<i>earlier</i> rich text")
        sent = self.ask("clearer")
        self.assertTrue(sent.startswith("My text field is empty."), sent)
        self.answered("Put simply: Here is a first draft.", button="Insert")
        self.press_replace(button="Insert")
        self.editor.wait_for(lambda s: s["fields"]["entry"]["text"] == "Put simply: Here is a first draft.", timeout=10,
                             what="the answer in the editor")
        wait_until(lambda: clipboard_owner.forms() == before, "the earlier html and text back", timeout=10)

    def test_bubble_beside_the_caret_after_a_replace_that_scrolls_the_field(self):
        def beside_caret():
            caret = caret_of_editor(self.editor.pid)
            bubble = self.program.bubble_geometry()
            if caret is None or bubble is None:
                return None
            x, y, height, line_right = caret
            left, top, _, side = bubble
            h = max(height, 16)
            anchor_x = max(x, line_right if line_right is not None else x)
            return abs(left - (anchor_x + 3)) <= 1 and abs(top + side / 2 - (y + h / 2)) <= 1

        text = "\n".join("line %d of a text taller than its field" % n for n in range(1, 25))
        self.editor.focus("text")
        self.editor.set_text("text", text)
        self.editor.select("text", 3)
        # beside this field's caret, not still beside the field of the test before
        wait_until(beside_caret, "the bubble beside the caret", timeout=10)
        self.open_with_shortcut()
        sent = self.ask("clearer")
        self.assertIn(text, sent)
        answer = "Put simply: L" + text[1:] + "."
        self.answered("of a text taller than its field.")
        self.press_replace()
        self.editor.wait_for(lambda s: s["fields"]["text"]["text"] == answer, timeout=10, what="the answer in the editor")

        # the caret ends at the end of the answer and the field scrolls to it afterwards: the
        # application reports the caret's move, not the scroll
        wait_until(beside_caret, "the bubble beside the caret after the paste", timeout=3)

    def test_nothing_from_a_password_field(self):
        self.editor.focus("password")
        self.editor.set_text("password", "secret")
        # no editable caret for more than 400 ms: the bubble goes
        wait_until(lambda: self.program.bubble_geometry() is None, "the bubble to go", timeout=5)
        self.open_with_shortcut()
        sent = self.ask("clearer")
        self.assertNotIn("secret", sent)
        self.assertTrue(sent.startswith("My text field is empty."), sent)


if __name__ == "__main__":
    unittest.main()
