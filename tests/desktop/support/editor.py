"""The user's editor in the caret tests: a small GTK 3 program with the fields a writer meets.

Run as a program it shows one window with a single-line entry, a multi-line text view, a
password entry and a read-only text view, and takes commands on standard input, one JSON
object a line; each command is answered by one JSON line on standard output. SIGUSR1 prints
the state line too. Imported, `Editor` starts it as a child process and talks to it.

Commands: {"cmd": "state"}; {"cmd": "set", "field": F, "text": T}; {"cmd": "select", "field": F,
"start": S, "end": E} (a caret alone when S == E); {"cmd": "focus", "field": F};
{"cmd": "minimize"}; {"cmd": "present"}; {"cmd": "move", "x": X, "y": Y}; {"cmd": "plain"} (a
second window with no text field, focused); {"cmd": "clipboard_set", "text": T} (this program
then owns the clipboard); {"cmd": "clipboard"} (answers "clipboard": the text or null);
{"cmd": "font", "field": F, "size": PX} (the field's font size in pixels, so its caret's
height); {"cmd": "quit"}. The state gives each field's text, selection, caret offset and its box on the
screen ([x, y, width, height]).

Must run on Debian's interpreter (/usr/bin/python3), which has the GObject bindings.
"""

import json
import os
import select
import signal
import subprocess
import sys

from waiting import poll

FIELDS = ("entry", "text", "password", "readonly")
TITLE = "Penvasto test editor"
PYTHON = "/usr/bin/python3"


# ---------------------------------------------------------------------------------------------
# The GTK program
# ---------------------------------------------------------------------------------------------

def _run_app(argv):
    import argparse

    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, GLib, Gtk

    parser = argparse.ArgumentParser(description="GTK 3 editor for the caret tests")
    parser.add_argument("--title", default=TITLE)
    parser.add_argument("--focus", choices=FIELDS, default="entry")
    parser.add_argument("--text", action="append", default=[], metavar="FIELD=TEXT")
    parser.add_argument("--position", default="100,100", metavar="X,Y")
    args = parser.parse_args(argv)

    window = Gtk.Window(title=args.title)
    window.set_default_size(640, 420)
    x, y = (int(v) for v in args.position.split(","))
    window.move(x, y)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8, margin=12)
    window.add(box)

    def labelled(label, widget, expand=False):
        box.pack_start(Gtk.Label(label=label, xalign=0), False, False, 0)
        box.pack_start(widget, expand, expand, 0)

    entry = Gtk.Entry(name="entry")
    labelled("Entry", entry)
    text = Gtk.TextView(name="text")
    text.set_wrap_mode(Gtk.WrapMode.WORD)
    scroller = Gtk.ScrolledWindow(min_content_height=120)
    scroller.add(text)
    labelled("Text", scroller, expand=True)
    password = Gtk.Entry(name="password", visibility=False)
    labelled("Password", password)
    readonly = Gtk.TextView(name="readonly", editable=False, cursor_visible=True)
    labelled("Read-only", readonly)
    widgets = {"entry": entry, "text": text, "password": password, "readonly": readonly}
    plain = {"window": None}
    fonts = {}  # field name: its font-size style

    def get_text(name):
        w = widgets[name]
        if isinstance(w, Gtk.Entry):
            return w.get_text()
        buf = w.get_buffer()
        return buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)

    def set_text(name, value):
        w = widgets[name]
        if isinstance(w, Gtk.Entry):
            w.set_text(value)
        else:
            w.get_buffer().set_text(value)

    def get_selection(name):
        w = widgets[name]
        if isinstance(w, Gtk.Entry):
            bounds = w.get_selection_bounds()
            caret = w.get_position()
            return (list(bounds) if bounds else [caret, caret]), caret
        buf = w.get_buffer()
        start, end = buf.get_selection_bounds() or (buf.get_iter_at_mark(buf.get_insert()),) * 2
        return [start.get_offset(), end.get_offset()], buf.get_iter_at_mark(buf.get_insert()).get_offset()

    def select_range(name, start, end):
        w = widgets[name]
        if isinstance(w, Gtk.Entry):
            w.select_region(start, end)
            if start == end:
                w.set_position(start)
        else:
            buf = w.get_buffer()
            buf.select_range(buf.get_iter_at_offset(end), buf.get_iter_at_offset(start))

    def grab(name):
        # an entry selects its whole text when it takes the focus; tests set the selection themselves
        w = widgets[name]
        if isinstance(w, Gtk.Entry):
            w.grab_focus_without_selecting()
        else:
            w.grab_focus()

    def focused_name():
        if plain["window"] is not None and plain["window"].is_active():
            return "plain"
        focus = window.get_focus()
        for name, w in widgets.items():
            if focus is w:
                return name if window.is_active() else None
        return None

    def screen_box(widget):
        gdk_window = window.get_window()
        if gdk_window is None:
            return None
        _, ox, oy = gdk_window.get_origin()
        x, y = widget.translate_coordinates(window, 0, 0)
        allocation = widget.get_allocation()
        return [ox + x, oy + y, allocation.width, allocation.height]

    def state():
        fields = {}
        for name in FIELDS:
            selection, caret = get_selection(name)
            fields[name] = {"text": get_text(name), "selection": selection, "caret": caret,
                            "box": screen_box(widgets[name])}
        gdk_window = window.get_window()
        xid = gdk_window.get_xid() if gdk_window is not None else 0
        iconified = bool(gdk_window and gdk_window.get_state() & Gdk.WindowState.ICONIFIED)
        return {"pid": os.getpid(), "xid": xid, "active": window.is_active(), "iconified": iconified,
                "focus": focused_name(), "fields": fields}

    def reply(obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

    def open_plain():
        if plain["window"] is None:
            other = Gtk.Window(title=args.title + " (no text)")
            other.set_default_size(300, 120)
            other.move(760, 100)
            other.add(Gtk.Button(label="Nothing to type into"))
            plain["window"] = other
        plain["window"].show_all()
        plain["window"].present_with_time(GdkX11_server_time(plain["window"]))

    def GdkX11_server_time(w):
        gi.require_version("GdkX11", "3.0")
        from gi.repository import GdkX11
        w.realize()
        return GdkX11.x11_get_server_time(w.get_window())

    def handle(line):
        try:
            command = json.loads(line)
            cmd = command.get("cmd")
            if cmd == "state":
                pass
            elif cmd == "set":
                set_text(command["field"], command["text"])
            elif cmd == "select":
                select_range(command["field"], command["start"], command["end"])
            elif cmd == "focus":
                window.present_with_time(GdkX11_server_time(window))
                grab(command["field"])
            elif cmd == "minimize":
                window.iconify()
            elif cmd == "present":
                window.present_with_time(GdkX11_server_time(window))
            elif cmd == "move":
                window.move(command["x"], command["y"])
            elif cmd == "font":
                name = command["field"]
                if name not in fonts:
                    fonts[name] = Gtk.CssProvider()
                    widgets[name].get_style_context().add_provider(fonts[name], Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
                fonts[name].load_from_data(("* { font-size: %dpx; }" % int(command["size"])).encode())
            elif cmd == "plain":
                open_plain()
            elif cmd == "clipboard_set":
                Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(command["text"], -1)
            elif cmd == "clipboard":
                reply({"ok": True, "clipboard": Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()})
                return
            elif cmd == "quit":
                reply({"ok": True})
                Gtk.main_quit()
                return
            else:
                reply({"error": "unknown command " + str(cmd)})
                return
            reply({"ok": True, "state": state()})
        except (KeyError, ValueError, TypeError) as error:
            reply({"error": repr(error)})

    pending = {"buf": b""}

    def on_stdin(fd, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            chunk = b""
        else:
            chunk = os.read(fd, 65536)
        if not chunk:
            Gtk.main_quit()
            return False
        pending["buf"] += chunk
        while b"\n" in pending["buf"]:
            line, pending["buf"] = pending["buf"].split(b"\n", 1)
            if line.strip():
                handle(line.decode("utf-8"))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: reply(state()) or True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: Gtk.main_quit() or False)

    for item in args.text:
        name, _, value = item.partition("=")
        set_text(name, value)

    announced = {"done": False}

    def on_focus_in(*_):
        # "ready" once the window holds the focus, so a test starts from a known focused field
        if not announced["done"]:
            announced["done"] = True
            reply({"ready": True, "state": state()})
        return False

    window.connect("focus-in-event", on_focus_in)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    grab(args.focus)
    window.present_with_time(GdkX11_server_time(window))
    Gtk.main()


# ---------------------------------------------------------------------------------------------
# The test side
# ---------------------------------------------------------------------------------------------

class EditorError(RuntimeError):
    pass


def wait_until(check, what, timeout=5.0, step=0.02):
    """Asks check() until it answers something true, and answers that."""
    return poll(check, what, timeout, step)


class Editor:
    """The editor as a child process of the test, driven over its standard input and output."""

    def __init__(self, focus="entry", texts=None, position=(100, 100), timeout=15.0):
        command = [PYTHON, os.path.abspath(__file__), "--focus", focus, "--position", "%d,%d" % position]
        for name, value in (texts or {}).items():
            command += ["--text", "%s=%s" % (name, value)]
        self.timeout = timeout
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        bufsize=1)
        ready = self._read_line()
        if not ready.get("ready"):
            self.close()
            raise EditorError("editor did not come up: %r" % ready)
        self.pid = self.process.pid
        self.xid = ready["state"]["xid"]

    def _read_line(self):
        ready, _, _ = select.select([self.process.stdout], [], [], self.timeout)
        if not ready:
            raise EditorError("editor gave no answer within %.0f s" % self.timeout)
        line = self.process.stdout.readline()
        if not line:
            raise EditorError("editor ended (status %r)" % self.process.poll())
        return json.loads(line)

    def request(self, cmd, **members):
        """Sends one command and answers the editor's whole reply."""
        members["cmd"] = cmd
        self.process.stdin.write(json.dumps(members) + "\n")
        self.process.stdin.flush()
        answer = self._read_line()
        if "error" in answer:
            raise EditorError(answer["error"])
        return answer

    def command(self, cmd, **members):
        """Sends one command and answers the editor's state after it."""
        return self.request(cmd, **members).get("state")

    def clipboard(self):
        return self.request("clipboard")["clipboard"]

    def set_clipboard(self, text):
        return self.command("clipboard_set", text=text)

    def state(self):
        return self.command("state")

    def set_text(self, field, text):
        return self.command("set", field=field, text=text)

    def select(self, field, start, end=None):
        return self.command("select", field=field, start=start, end=start if end is None else end)

    def focus(self, field):
        return self.command("focus", field=field)

    def field(self, name):
        return self.state()["fields"][name]

    def wait_for(self, predicate, timeout=5.0, what="editor state"):
        """Polls the editor's state until predicate(state) holds, and answers that state."""
        return wait_until(lambda: (lambda state: state if predicate(state) else None)(self.state()), what, timeout)

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(json.dumps({"cmd": "quit"}) + "\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    _run_app(sys.argv[1:])
