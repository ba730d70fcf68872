import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import clipboard_owner  # noqa: E402
from driver import Driver  # noqa: E402


def xclip_out():
    r = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=10)
    return r.stdout.decode() if r.returncode == 0 else None


def xclip_in(text):
    # xclip stays in the background as the owner until someone else takes the selection.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), check=True, timeout=10)


class ClipboardTest(unittest.TestCase):
    def setUp(self):
        self.d = Driver("clipboard")
        self.addCleanup(self.d.quit)
        self.d.expect("ready")

    def read(self, verb="read"):
        """The text as read, None for no text, or the error line."""
        self.d.send(verb)
        line = self.d.expect("")
        if line.startswith("text "):
            return json.loads(line[5:])
        return None if line == "none" else line

    def test_text_set_here_is_served_to_others_and_read_back(self):
        text = "Grüße, 世界\nzweite Zeile\ttab"
        self.d.send("set " + json.dumps(text))
        self.assertEqual(self.d.expect("done"), "done")
        self.assertEqual(xclip_out(), text)
        self.assertEqual(self.read(), text)

    def test_text_of_another_owner_is_read_on_any_thread_and_clear_empties_it(self):
        xclip_in("from xclip ✓")
        for verb in ("read", "read-main"):
            self.assertEqual(self.read(verb), "from xclip ✓", verb)
        self.d.send("clear")
        self.assertEqual(self.d.expect("done"), "done")
        self.assertIsNone(xclip_out())
        self.assertIsNone(self.read())

    def test_an_owner_that_never_answers_gives_an_error_in_bounded_time(self):
        self.d.send("stall")
        self.d.expect("stalled")
        for verb in ("read", "read-main"):
            started = time.monotonic()
            line = self.read(verb)
            self.assertIn("did not answer within 1000 ms", line, verb)
            self.assertLess(time.monotonic() - started, 5, verb)
        # The program is still serving: its own text works again.
        self.d.send('set "after"')
        self.d.expect("done")
        self.assertEqual(xclip_out(), "after")

    def read_all(self, limit=32 << 20, tries=3):
        """[[format, size], ...] as read whole, or the error line. An owner that missed the 1 s
        bound (xclip on a loaded machine can) is asked again, except where that is the point."""
        for _ in range(tries):
            self.d.send("read-all %d" % limit)
            line = self.d.expect("")
            if line.startswith("forms "):
                return json.loads(line[6:])
            if "in time" not in line:
                break
        return line

    def put_back(self):
        """Empties the clipboard, then offers the last whole read again."""
        for verb in ("clear", "put-back"):
            self.d.send(verb)
            self.assertEqual(self.d.expect(""), "done")

    def test_every_form_of_another_owner_is_read_whole_and_offered_again_byte_for_byte(self):
        # large enough to travel in pieces both ways
        image = clipboard_owner.png(300, 300)
        self.addCleanup(clipboard_owner.offer("image/png", image).kill)
        self.assertEqual(self.read_all(), [["image/png", len(image)]])
        self.put_back()
        self.assertEqual(clipboard_owner.forms(), {"image/png": image})
        # served by this very program now, as after a capture: it reads itself whole too
        self.assertEqual(self.read_all(), [["image/png", len(image)]])

        owner = clipboard_owner.Owner({"text/html": "<b>Grüße</b> ✓".encode(),
                                       "text/plain;charset=utf-8": "Grüße ✓".encode()})
        self.addCleanup(owner.close)
        before = clipboard_owner.forms()
        self.assertEqual(before["text/html"], "<b>Grüße</b> ✓".encode())
        self.assertEqual(before["UTF8_STRING"], "Grüße ✓".encode())
        self.assertEqual(sorted(f for f, _ in self.read_all()), sorted(before))
        self.put_back()
        self.assertEqual(clipboard_owner.forms(), before)

    def test_a_whole_read_fails_over_the_limit_and_for_an_owner_that_never_answers(self):
        self.addCleanup(clipboard_owner.offer("image/png", clipboard_owner.png(10, 10)).kill)
        size = len(clipboard_owner.png(10, 10))
        self.assertIn("more than %d bytes" % (size - 1), self.read_all(size - 1))
        self.assertEqual(self.read_all(size), [["image/png", size]])
        self.d.send("clear")
        self.d.expect("done")
        self.assertEqual(self.read_all(), [], "a clipboard we emptied holds nothing")
        self.d.send("stall")
        self.d.expect("stalled")
        started = time.monotonic()
        self.assertIn("did not hand over TARGETS in time", self.read_all(tries=1))
        self.assertLess(time.monotonic() - started, 5)


if __name__ == "__main__":
    unittest.main()
