import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from driver import Driver  # noqa: E402
from tray import wait_until  # noqa: E402

HOME = os.environ["HOME"]


class LinkOpenerTest(unittest.TestCase):
    def setUp(self):
        # A stand-in browser that writes down the arguments it was given.
        apps = os.path.join(HOME, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        self.record = os.path.join(HOME, "opened.txt")
        script = os.path.join(HOME, "browser.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "${JSC_useJIT-unset}" "${WEBKIT_DISABLE_COMPOSITING_MODE-unset}" "${PENVASTO_PAGE_ENGINE-unset}" > "$0.env"\n'
                    'printf "%s\\n" "$#" "$@" > "$0.tmp" && mv "$0.tmp" "' + self.record + '"\n')
        self.env_record = script + ".env"
        os.chmod(script, 0o755)
        with open(os.path.join(apps, "test-browser.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Browser\nExec={script} %u\n"
                    "MimeType=x-scheme-handler/https;\n")
        os.makedirs(os.path.join(HOME, ".config"), exist_ok=True)
        with open(os.path.join(HOME, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n")

    def open(self, url, env=None):
        d = Driver("open-url", url, env=env)
        line = d.expect("")
        self.assertEqual(d.quit(), 0)
        return line

    def test_address_reaches_the_browser_as_one_unchanged_argument(self):
        url = "https://example.invalid/a b;$(touch /tmp/pwned)`id`?q='x\"&r=%20"
        self.assertEqual(self.open(url), "opened")
        content = wait_until(lambda: os.path.exists(self.record) and open(self.record).read(), what="the browser")
        self.assertEqual(content, f"1\n{url}\n")
        self.assertFalse(os.path.exists("/tmp/pwned"))

    def test_the_browser_gets_the_users_engine_options_but_not_the_pages_own(self):
        # The program sets each option unless the user did, and names those it set in a mark of its own.
        jit, drawing, mark = "JSC_useJIT", "WEBKIT_DISABLE_COMPOSITING_MODE", "PENVASTO_PAGE_ENGINE"
        cases = [({jit: "false", drawing: "1", mark: jit + " " + drawing}, "unset\nunset\nunset\n"),
                 ({jit: "true", drawing: "1", mark: drawing}, "true\nunset\nunset\n")]
        for env, seen in cases:
            with self.subTest(env=env):
                if os.path.exists(self.record):
                    os.remove(self.record)
                self.assertEqual(self.open("https://example.invalid/", env=env), "opened")
                wait_until(lambda: os.path.exists(self.record), what="the browser")
                with open(self.env_record) as f:
                    self.assertEqual(f.read(), seen)

    def test_an_address_without_handler_is_an_error(self):
        self.assertTrue(self.open("nohandler-scheme://x").startswith("error cannot open the address: "))


if __name__ == "__main__":
    unittest.main()
