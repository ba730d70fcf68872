"""The one polling loop of the desktop tests: the desktop and the programs under test answer
asynchronously, so a test asks again until the answer comes or the time is up."""

import time


def poll(check, what, timeout, step):
    """Asks check() until it answers something true, and answers that; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)
