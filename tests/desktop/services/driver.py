"""Starts services_driver in a mode and talks to it line by line."""
import os
import select
import subprocess
import time

DRIVER = os.environ.get("PENVASTO_SERVICES_DRIVER", "")


class Driver:
    def __init__(self, mode, *args, env=None, cwd=None, preexec_fn=None):
        full_env = dict(os.environ, PENVASTO_DRIVER_MODE=mode, **(env or {}))
        self.proc = subprocess.Popen([DRIVER, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, cwd=cwd, text=True, bufsize=1,
                                     preexec_fn=preexec_fn)
        self.seen = []
        self.stderr_text = ""
        self._fd = self.proc.stdout.fileno()
        self._bytes = b""
        self._buffer = ""

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def expect(self, prefix, timeout=10.0):
        """The next line that begins with `prefix` (earlier lines are kept in `seen`)."""
        deadline = time.monotonic() + timeout
        while True:
            while "\n" in self._buffer:
                line, self._buffer = self._buffer.split("\n", 1)
                self.seen.append(line)
                if line.startswith(prefix):
                    return line
            left = deadline - time.monotonic()
            # Read from the descriptor itself: a buffered reader could hold lines select() never sees.
            if left <= 0 or not select.select([self._fd], [], [], left)[0]:
                raise AssertionError(f"no line {prefix!r} in time; seen {self.seen}; stderr: {self.stderr_now()}")
            chunk = os.read(self._fd, 65536)
            if not chunk:
                raise AssertionError(f"driver ended before {prefix!r}; seen {self.seen}; stderr: {self.stderr_now()}")
            self._bytes += chunk
            try:
                text = self._bytes.decode("utf-8")
                self._bytes = b""
            except UnicodeDecodeError:
                continue  # a character cut in two; the rest is on its way
            self._buffer += text

    def stderr_now(self):
        if self.proc.poll() is None:
            return "(running)"
        return self.proc.stderr.read()

    def quit(self, timeout=10):
        if self.proc.stdout.closed:
            return self.proc.returncode
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except BrokenPipeError:
                pass
        try:
            return self.proc.wait(timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            if not self.proc.stderr.closed:
                self.stderr_text = self.proc.stderr.read()
            for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                f.close()
