import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import Driver  # noqa: E402


def xdotool(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


class ShortcutTest(unittest.TestCase):
    def start(self):
        d = Driver("shortcut")
        self.addCleanup(d.quit)
        return d

    def test_xtest_chord_reaches_the_handler_with_any_lock_key_state(self):
        d = self.start()
        self.assertEqual(d.expect("registered"), "registered")
        xdotool("ctrl+shift+space")
        self.assertEqual(d.expect("pressed"), "pressed Space main")
        self.assertEqual(d.expect("released"), "released Space main")

        # The server matches the modifier state exactly: Num Lock and Caps Lock
        # on must not hide the chord.
        for lock in ("Num_Lock", "Caps_Lock"):
            subprocess.run(["xdotool", "key", lock], check=True)
            xdotool("ctrl+shift+space")
            self.assertEqual(d.expect("pressed"), "pressed Space main", lock)
            d.expect("released")
            subprocess.run(["xdotool", "key", lock], check=True)

        # Other chords with Space stay with the focused window.
        xdotool("ctrl+space")
        xdotool("shift+space")
        xdotool("ctrl+shift+space")
        d.expect("released")
        self.assertEqual([s for s in d.seen if s.startswith("pressed")], ["pressed Space main"] * 4)

    def test_combination_held_by_another_client_fails_registration_and_the_holder_keeps_it(self):
        holder = self.start()
        holder.expect("registered")
        second = self.start()
        line = second.expect("refused")
        self.assertIn("another program already uses this key combination", line)
        self.assertIsNone(second.proc.poll(), "the refused copy runs on")

        xdotool("ctrl+shift+space")
        holder.expect("pressed")
        second.quit()
        self.assertFalse([s for s in second.seen if s.startswith("pressed")])


if __name__ == "__main__":
    unittest.main()
