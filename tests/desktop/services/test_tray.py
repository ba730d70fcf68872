import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402
from driver import Driver  # noqa: E402
from program import window_info  # noqa: E402
from tray import StatusNotifierWatcher, XEmbedTray, shown_windows, wait_until  # noqa: E402


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.watcher = StatusNotifierWatcher().__enter__()
        self.addCleanup(self.watcher.stop)
        self.driver = Driver("tray", self.folder)
        self.addCleanup(self.driver.quit)
        self.driver.expect("ready")
        self.item = self.watcher.wait_for_item()

    def test_icon_registers_with_its_title_pixels_and_menu(self):
        self.assertEqual(self.item.prop("Title"), "Penvasto")
        self.assertEqual(self.item.prop("Status"), "Active")
        png = os.path.join(self.item.prop("IconThemePath"), self.item.prop("IconName") + ".png")
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(png)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (4, 2))
        self.assertEqual(pixbuf.get_pixels()[:4], bytes([255, 0, 0, 255]))

        menu = self.item.menu()
        self.assertEqual([e.label for e in menu], ["Open Penvasto", "Show icon", "Disabled line", "", "Quit Penvasto"])
        self.assertTrue(menu[3].separator)
        self.assertEqual([e.enabled for e in menu], [True, True, False, True, True])
        self.assertTrue(menu[1].checkable and menu[1].checked)

    def test_clicks_reach_the_handler_with_the_item_id_on_the_main_thread(self):
        self.item.click("Open Penvasto")
        self.assertEqual(self.driver.expect("menu"), "menu open main")
        self.item.click("Quit Penvasto")
        self.assertEqual(self.driver.expect("menu"), "menu quit main")

    def test_changes_from_another_thread_are_made_and_setting_the_mark_is_no_click(self):
        self.driver.send("text open Öffnen")
        self.assertEqual(self.driver.expect("done"), "done text other")
        self.driver.send("enable open 0")
        self.driver.expect("done enable")
        wait_until(lambda: self.item.entry("Öffnen").enabled is False, what="the new text, disabled")

        self.driver.send("check toggle 0")
        self.driver.expect("done check")
        wait_until(lambda: not self.item.entry("Show icon").checked, what="the mark to go")
        # A click flips the mark and reports the item; setting it did not.
        self.item.click("Show icon")
        self.assertEqual(self.driver.expect("menu"), "menu toggle main")
        wait_until(lambda: self.item.entry("Show icon").checked, what="the mark back")
        self.assertEqual([s for s in self.driver.seen if s.startswith("menu")], ["menu toggle main"])

        self.driver.send("check open 1")
        self.assertIn("has no check mark", self.driver.expect("done check"))


class TrayHostTest(unittest.TestCase):
    """The icon reaches a host that comes after the program, one that restarts and one not ready at first."""

    def start_watcher(self, **options):
        watcher = StatusNotifierWatcher(**options).__enter__()
        self.addCleanup(watcher.stop)
        return watcher

    def start_driver(self):
        driver = Driver("tray", tempfile.mkdtemp())
        self.addCleanup(driver.quit)
        driver.expect("ready")
        return driver

    def assert_icon_works(self, watcher, driver):
        watcher.wait_for_item().click("Quit Penvasto")
        self.assertEqual(driver.expect("menu"), "menu quit main")

    def test_a_watcher_that_starts_after_the_program(self):
        driver = self.start_driver()
        self.assert_icon_works(self.start_watcher(), driver)

    def test_a_watcher_that_restarts(self):
        first = self.start_watcher()
        driver = self.start_driver()
        first.wait_for_item()
        first.stop()
        self.assert_icon_works(self.start_watcher(), driver)

    def test_a_watcher_that_refuses_the_first_registration_gets_the_icon_from_the_tray(self):
        # The library's registration fails and it tries no more, as when it
        # misses a watcher already on the bus: the tray registers the icon.
        watcher = self.start_watcher(refuse=1)
        self.assert_icon_works(watcher, self.start_driver())



class FallbackIconTest(unittest.TestCase):
    """Without a StatusNotifier host the icon docks into an XEmbed tray, once there is one."""

    def start_driver(self):
        driver = Driver("tray", tempfile.mkdtemp())
        self.addCleanup(driver.quit)
        driver.expect("ready")
        return driver

    def start_tray(self):
        tray = XEmbedTray().__enter__()
        self.addCleanup(tray.stop)
        return tray

    def docked_icon(self, driver):
        return wait_until(lambda: shown_windows(driver.proc.pid), what="the icon docked in the tray")[0]

    def assert_menu_opens_from_the_icon(self, driver):
        icon = self.docked_icon(driver)
        subprocess.run(["xdotool", "mousemove", "--window", icon, "8", "8", "click", "1"], check=True)
        # The menu, not GTK's small grab window off the screen.
        menu = wait_until(lambda: [(w, info) for w in shown_windows(driver.proc.pid) if w != icon
                                   for info in [window_info(w)] if info.get("x", -1) >= 0], what="the menu")[0]
        # Its first entry, a few pixels into the menu.
        subprocess.run(["xdotool", "mousemove", "--window", menu[0], str(menu[1]["width"] // 2), "14", "click", "1"],
                       check=True)
        self.assertEqual(driver.expect("menu"), "menu open main")

    def test_no_icon_without_a_tray_and_the_icon_once_a_tray_comes(self):
        driver = self.start_driver()
        time.sleep(1)  # well past the library's wait for a host
        self.assertEqual(shown_windows(driver.proc.pid), [])
        # Nor was the icon's image looked up, which loads the whole icon theme.
        with open(f"/proc/{driver.proc.pid}/maps") as maps:
            self.assertFalse("icon-theme.cache" in maps.read(), "the icon theme was loaded")
        self.start_tray()
        self.assert_menu_opens_from_the_icon(driver)

    def test_a_tray_there_before_the_program(self):
        self.start_tray()
        self.assert_menu_opens_from_the_icon(self.start_driver())

    def test_a_host_that_comes_after_the_tray_takes_the_icon_over(self):
        driver = self.start_driver()
        self.start_tray()
        self.docked_icon(driver)
        watcher = StatusNotifierWatcher().__enter__()
        self.addCleanup(watcher.stop)
        item = watcher.wait_for_item()
        wait_until(lambda: not shown_windows(driver.proc.pid), what="the docked icon to go")
        item.click("Quit Penvasto")
        self.assertEqual(driver.expect("menu"), "menu quit main")


if __name__ == "__main__":
    unittest.main()
