"""The user's clipboard as other programs make and see it, for the clipboard tests.

Run as a program (Debian's /usr/bin/python3, GTK 4) with pairs TARGET FILE, it owns the CLIPBOARD
selection offering those forms (GTK adds the usual text targets to a text/plain one), prints
"owned" and serves them until it is ended. `Owner` starts it as a child process; `offer` has
xclip own the clipboard with one form; `forms` answers what the clipboard offers now, read with
xclip as any program would.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
# Targets about the selection itself, not its content.
META = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"}


def _xclip_out(target):
    r = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target], capture_output=True, timeout=10)
    return r.stdout if r.returncode == 0 else None


def forms():
    """{target: bytes} of everything the clipboard offers now; {} when it offers nothing."""
    listed = _xclip_out("TARGETS")
    if listed is None:
        return {}
    names = [t for t in listed.decode().split("\n") if t and t not in META]
    return {t: _xclip_out(t) for t in names}


def offer(target, data):
    """xclip owns the clipboard with one form; answers its process, which ends once another
    program takes the clipboard."""
    process = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    process.stdin.write(data)
    process.stdin.close()
    # owned once it answers for the form
    deadline = time.monotonic() + 10
    while _xclip_out(target) != data:
        if time.monotonic() > deadline or process.poll() is not None:
            process.kill()
            raise AssertionError("xclip did not take the clipboard")
        time.sleep(0.05)
    return process


class Owner:
    """A GTK 4 program that owns the clipboard with the given {target: bytes}."""

    def __init__(self, offered):
        self.folder = tempfile.mkdtemp(prefix="penvasto-clip-")
        args = []
        for i, (target, data) in enumerate(offered.items()):
            path = os.path.join(self.folder, str(i))
            with open(path, "wb") as f:
                f.write(data)
            args += [target, path]
        self.process = subprocess.Popen([PYTHON, os.path.abspath(__file__)] + args, stdout=subprocess.PIPE,
                                        env=dict(os.environ, GDK_BACKEND="x11"), text=True)
        if not select.select([self.process.stdout], [], [], 30)[0] or self.process.stdout.readline().strip() != "owned":
            self.close()
            raise AssertionError("the clipboard owner did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def _own(argv):
    import gi
    gi.require_version("Gtk", "4.0")
    gi.require_version("Gdk", "4.0")
    from gi.repository import Gdk, GLib, Gtk
    Gtk.init()
    providers = []
    for i in range(0, len(argv), 2):
        with open(argv[i + 1], "rb") as f:
            providers.append(Gdk.ContentProvider.new_for_bytes(argv[i], GLib.Bytes.new(f.read())))
    Gdk.Display.get_default().get_clipboard().set_content(Gdk.ContentProvider.new_union(providers))
    print("owned", flush=True)
    GLib.MainLoop().run()


def png(width, height, seed=1):
    """A real PNG of noisy pixels: about width * height * 3 bytes, for it hardly compresses."""
    import random
    import struct
    import zlib
    rng = random.Random(seed)
    rows = b"".join(b"\0" + bytes(rng.getrandbits(8) for _ in range(width * 3)) for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    _own(sys.argv[1:])
