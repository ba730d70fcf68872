"""The local writing service (tools/writing-service) on the port the program was built for,
steered through its control lines on standard input.

Environment (set by the test's CMakeLists.txt):
  PENVASTO_SITE_URL     the address the program was built against: https://127.0.0.1:PORT, as
                        scripts/test.sh builds build/release; anything else skips the test
  PENVASTO_CA_FILE      the service's authority; its folder holds the server's keys
  PENVASTO_SOURCE_DIR   the source tree
"""
import json
import os
import select
import subprocess
import unittest
from urllib.parse import urlparse


class WritingService:
    """The local writing service on the port the program was built for, steered on stdin."""

    def __init__(self):
        url = os.environ.get("PENVASTO_SITE_URL", "")
        ca = os.environ.get("PENVASTO_CA_FILE", "")
        parsed = urlparse(url)
        if parsed.hostname != "127.0.0.1" or not parsed.port or not ca:
            raise unittest.SkipTest("the program was not built against the local writing service "
                                    "(PENVASTO_SITE_URL=https://127.0.0.1:PORT, PENVASTO_CA_FILE)")
        state = os.path.dirname(ca)
        tools = os.path.join(os.environ["PENVASTO_SOURCE_DIR"], "tools", "writing-service")
        subprocess.run(["bash", os.path.join(tools, "make-certs.sh"), state], check=True, stdout=subprocess.DEVNULL)
        self.process = subprocess.Popen(
            ["node", os.path.join(tools, "server.js"), "--cert", os.path.join(state, "server.pem"), "--key",
             os.path.join(state, "server.key"), "--port", str(parsed.port), "--accounts", "off", "--control"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        ready = self._read()
        if ready.get("event") != "ready":
            raise RuntimeError("writing service did not start: %r" % ready)

    def _read(self):
        if not select.select([self.process.stdout], [], [], 20)[0]:
            raise RuntimeError("the writing service gave no answer")
        line = self.process.stdout.readline()
        if not line:  # its reason (a port in use, say) is on standard error
            raise RuntimeError("the writing service ended (status %r)" % self.process.wait(timeout=10))
        return json.loads(line)

    def control(self, cmd, **members):
        members["cmd"] = cmd
        self.process.stdin.write(json.dumps(members) + "\n")
        self.process.stdin.flush()
        return self._read()

    def chats(self):
        return [e for e in self.control("log")["log"] if e["path"] == "/v1/chat"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()
