"""Where the program's own windows go, and the shortcut as a person presses it: the real program
with the test editor as the user's application, no writing service needed.

Environment (set by tests/desktop/caret/CMakeLists.txt): PENVASTO_PROGRAM, the built program.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from editor import Editor, wait_until  # noqa: E402

import x11  # noqa: E402
from program import panel_text_box, text_of, window_of  # noqa: E402
from assistant_test import Program, caret_of_editor, press  # noqa: E402


def work_area():
    """The screen's work area (x, y, width, height) as the window manager publishes it."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout
    values = [int(v) for v in out.split("=")[-1].replace(",", " ").split()]
    return tuple(values[:4])


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return int(out) if out else None


def hold_shortcut(seconds=0.3):
    """Ctrl+Shift+Space as a person presses it: all three keys down, held, then let go."""
    subprocess.run(["xdotool", "keydown", "ctrl+shift+space"], check=True)
    time.sleep(seconds)
    subprocess.run(["xdotool", "keyup", "ctrl+shift+space"], check=True)


class Session(unittest.TestCase):
    def start(self, program_env=None, **editor_args):
        self.editor = Editor(**editor_args)
        self.addCleanup(self.editor.close)
        self.program = Program({}, env=program_env)
        self.addCleanup(self.program.close)
        self.editor.command("present")

    def open_panel(self):
        hold_shortcut()
        return wait_until(self.program.panel_geometry, "the panel", timeout=20)

    def hide_panel(self):
        panel = self.program._windows["NORMAL"]
        wait_until(lambda: active_window() == panel, "the panel focused", timeout=20)
        # the page hears Escape once it holds the keyboard focus, a moment after its window; one
        # Escape at a time, since a second one queued for a slow page would hide the next opening
        for _ in range(5):
            press("Escape")
            try:
                wait_until(lambda: self.program.panel_geometry() is None, "the panel hidden", timeout=4)
                return
            except AssertionError:
                pass
        self.fail("Escape did not hide the panel")

    def assert_centred(self, panel, what):
        x, y, width, height = work_area()
        left, top, w, h = panel
        # the window manager's frame (none: the panel is undecorated) and halves: 2 px
        self.assertAlmostEqual(left, x + max((width - w) / 2, 0), delta=2, msg=what)
        self.assertAlmostEqual(top, y + max((height - h) / 2, 0), delta=2, msg=what)


class ShortcutTest(Session):
    def test_ten_held_presses_each_open_the_panel(self):
        self.start(focus="entry", texts={"entry": "some text"})
        wait_until(self.program.bubble_geometry, "the bubble", timeout=20)  # set-up is over
        for n in range(10):
            try:
                self.open_panel()
            except AssertionError:
                self.fail("press %d of 10 opened no panel" % (n + 1))
            self.hide_panel()


class OpeningTest(Session):
    def test_the_panel_never_shows_an_earlier_openings_text(self):
        # the panel comes up while the text is taken: what its page holds when it maps must be
        # nothing or the new selection, never what the opening before captured
        self.start(focus="entry", texts={"entry": "start"})
        wait_until(self.program.bubble_geometry, "the bubble", timeout=20)
        panel = wait_until(lambda: window_of(self.program.pid, "chat"), "the panel's X window")
        watch = x11.MapWatch(panel)
        self.addCleanup(watch.close)
        sys.setswitchinterval(0.0005)  # the watch's thread hears the map without waiting for this one
        keys = x11.Keyboard()
        self.addCleanup(keys.close)
        box = None
        openings = [("private words of A%d" % n, "words of A%d" % n) if n % 2 == 0 else
                    ("the B%d text" % n, "B%d text" % n) for n in range(6)]
        for n, (text, selected) in enumerate(openings):
            self.editor.command("present")
            self.editor.set_text("entry", text)
            self.editor.select("entry", text.index(selected), text.index(selected) + len(selected))
            wait_until(self.program.bubble_geometry, "the bubble at opening %d" % (n + 1), timeout=10)
            down, held = keys.down("ctrl+shift+space"), True
            at_map = None  # the first text read wholly after the map
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                if held and time.monotonic() > down + 0.1:
                    keys.up("ctrl+shift+space")  # let go once held a moment, as a person does
                    held = False
                box = box or panel_text_box(self.program.pid)
                started = time.monotonic()
                now = text_of(box) if box else None
                if now is None:
                    box = None
                    continue
                mapped = watch.mapped_after(down)
                if at_map is None and mapped is not None and mapped <= started:
                    at_map = now
                if at_map is not None and now == selected:
                    break
            else:
                self.fail("opening %d: no panel with %r (it shows %r)" % (n + 1, selected, now))
            if held:
                keys.up("ctrl+shift+space")
            self.assertIn(at_map, ("", selected), "opening %d" % (n + 1))
            wait_until(lambda: active_window() == panel, "the panel focused")
            # read a while, as a person does: the caret tracker counts the editor's caret lost, so
            # the bubble shows again once the editor is back
            time.sleep(0.6)
            wait_until(self.program.panel_geometry, "the panel")
            self.hide_panel()


class PanelPlacementTest(Session):
    def test_centred_again_after_it_was_moved_and_hidden(self):
        self.start(focus="entry", texts={"entry": "some text"})
        wait_until(self.program.bubble_geometry, "the bubble", timeout=20)
        panel = self.program._windows
        first = self.open_panel()
        self.assert_centred(first, "first opening")
        for road in ("shortcut", "second start"):
            subprocess.run(["xdotool", "windowmove", str(panel["NORMAL"]), "20", "30"], check=True)
            wait_until(lambda: (self.program.panel_geometry() or (0, 0))[:2] == (20, 30), "the panel moved")
            self.hide_panel()
            if road == "shortcut":
                self.editor.command("present")
                shown = self.open_panel()
            else:
                second = subprocess.run([os.environ["PENVASTO_PROGRAM"]], capture_output=True, timeout=30,
                                        env=dict(os.environ, HOME=self.program.home))
                self.assertEqual(second.returncode, 0, second.stderr)
                shown = wait_until(self.program.panel_geometry, "the panel after a second start", timeout=10)
            self.assert_centred(shown, "after a move, hidden, then " + road)


class BubbleTest(Session):
    def bubble_beside_caret(self, scale):
        """Waits until the bubble sits where the caret asks at this scale; answers (caret height, side)."""
        def placed():
            caret = caret_of_editor(self.editor.pid)
            bubble = self.program.bubble_geometry()
            if caret is None or bubble is None:
                return None
            x, y, height, line_right = caret
            left, top, width, side = bubble
            h = max(height, 16)
            want_side = round(min(max(h, 14 * scale), 32 * scale))
            anchor_x = max(x, line_right if line_right is not None else x)
            # GTK places and sizes a window of scale s in steps of s physical pixels
            ok = (abs(side - want_side) < scale and width == side
                  and abs(left - (anchor_x + 1 + 2 * scale)) <= scale
                  and abs(top + side / 2 - (y + h / 2)) <= scale)
            return (height, side) if ok else None
        return wait_until(placed, "the bubble beside the caret at scale %d" % scale, timeout=10)

    def test_size_follows_the_caret_both_ways(self):
        self.start(focus="text", texts={"text": "A line of text"})
        self.editor.select("text", 6)
        _, normal = self.bubble_beside_caret(1)
        self.editor.command("font", field="text", size=26)
        height, large = self.bubble_beside_caret(1)
        self.assertGreater(height, 24)
        self.assertGreater(large, normal)
        # the bubble's page lays itself out at the large size, as it has after any while of use: a
        # window that keeps the size its page has would never shrink back from it
        time.sleep(1.0)
        self.editor.command("font", field="text", size=9)
        height, small = self.bubble_beside_caret(1)
        self.assertLess(height, 16)
        self.assertEqual(small, 16)

    def test_placement_in_physical_pixels_at_scale_2(self):
        # the editor at scale 1 reports physical pixels itself: this checks our own windows' side
        self.start(program_env={"GDK_SCALE": "2"}, focus="text", texts={"text": "A line\nand a second line"})
        self.editor.select("text", 10)
        _, side = self.bubble_beside_caret(2)
        self.assertEqual(side, 28)  # 14 × 2: the least at this scale
        self.editor.select("text", 3)
        self.bubble_beside_caret(2)
        # the panel in the middle of the caret monitor's work area, in physical pixels too
        self.assert_centred(self.open_panel(), "the panel at scale 2")


if __name__ == "__main__":
    unittest.main()
