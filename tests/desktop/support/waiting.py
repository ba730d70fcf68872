"""The one polling loop of the desktop tests: the desktop and the programs under test answer
asynchronously, so a test asks again until the answer comes or the time is up."""

import subprocess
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


def stop(process, timeout=10):
    """Ends a program under test: asked first, killed if it has not gone after `timeout` s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
