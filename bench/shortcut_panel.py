"""Ctrl+Shift+Space to the panel on screen with the captured text, in one desktop session:

  bash tests/desktop/session.sh /usr/bin/python3 bench/shortcut_panel.py \\
      build/release/src/penvasto build/release/bench/shortcut_window [OTHER_BUILD]

The test editor holds the focus with a new selection before each press; the shortcut is pressed
through XTest and held 0.1 s as a person holds it. From the moment the server has the keys down:
the panel's X window mapped (its MapNotify, heard as it comes) and the selected text in the
panel page's text box (read through AT-SPI in a tight loop, about a millisecond a read). "ready"
is the later of the two: the panel on screen with the text. The reference is a plain GTK window
that grabs the same key on the root window and maps on its press (bench/shortcut_window), measured
the same way from the same editor: its "ready" is its map. An OTHER_BUILD (such as the one before
a change) is measured too. All take turns in alternating rounds, and the ratios of the program's
figures to the plain window's (and to the other build's) are printed.

PENVASTO_BENCH_PRESSES presses a round (20), PENVASTO_BENCH_RUNS rounds (2).
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.join(here, '..', 'tests', 'desktop', 'support')]
import program  # noqa: E402
import x11  # noqa: E402
from editor import Editor  # noqa: E402
from program import panel_text_box, text_of  # noqa: E402

PRESSES = int(os.environ.get('PENVASTO_BENCH_PRESSES', '20'))
RUNS = int(os.environ.get('PENVASTO_BENCH_RUNS', '2'))
WORDS = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike'.split()


def viewable(window):
    out = subprocess.run(['xwininfo', '-id', str(window)], capture_output=True, text=True).stdout
    return 'IsViewable' in out


def active_window():
    out = subprocess.run(['xdotool', 'getactivewindow'], capture_output=True, text=True).stdout.strip()
    return int(out) if out else None


def wait(check, what, timeout=20.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(step)
    raise RuntimeError('timed out waiting for ' + what)


class Session:
    """One program with the editor in front, its panel watched."""

    def __init__(self, path, editor):
        program.PROGRAM = path
        self.editor = editor
        self.prog = program.Program(settings={'onboarded': True, 'show_bubble': True, 'hidden_apps': []})
        windows = self.prog.wait_windows(timeout=60)
        self.panel, self.bubble = int(windows['chat']['id']), int(windows['bubble']['id'])
        self.watch = x11.MapWatch(self.panel)
        self.keys = x11.Keyboard()
        self.box = None
        self.count = 0

    def close(self):
        self.keys.close()
        self.watch.close()
        self.prog.stop()

    def select_new_text(self):
        """Gives the editor a new selection, as before a press; answers the selected text."""
        self.count += 1
        words = WORDS[self.count % len(WORDS):] + WORDS[:self.count % len(WORDS)]
        text = ' '.join(words[:6]) + ' %d' % self.count
        wanted = ' '.join(words[1:4])
        self.editor.set_text('entry', text)
        self.editor.command('present')
        self.editor.select('entry', text.index(wanted), text.index(wanted) + len(wanted))
        return text, wanted

    def press_once(self):
        """(ms to the map, ms to the text, whether the text box held an earlier text when the map
        was heard)."""
        text, wanted = self.select_new_text()
        # the bubble shows once the caret tracker holds the new caret: the opening will capture.
        # On a busy machine the tracker may not have counted the caret lost while the panel held
        # the focus, and keeps the bubble hidden: a while in a window without a caret ends that.
        for attempt in range(2):
            if attempt:
                self.editor.command('present')
                self.editor.select('entry', text.index(wanted), text.index(wanted) + len(wanted))
            try:
                wait(lambda: viewable(self.bubble), 'the bubble beside the caret', timeout=5 + 15 * attempt)
                break
            except RuntimeError:
                if attempt:
                    raise
                self.editor.command('plain')
                time.sleep(1.0)
        time.sleep(0.2)
        down = self.keys.down('ctrl+shift+space')
        held = True  # let go after 0.1 s, as a person does, while the panel is watched
        seen_at_map = None
        text_at = None
        deadline = down + 10
        while time.monotonic() < deadline:
            if held and time.monotonic() >= down + 0.1:
                self.keys.up('ctrl+shift+space')
                held = False
            if self.box is None:
                self.box = panel_text_box(self.prog.process.pid)
            started = time.monotonic()
            now_text = text_of(self.box) if self.box is not None else None
            if now_text is None:
                self.box = None
                continue
            mapped = self.watch.mapped_after(down)
            if mapped is not None and mapped <= started and seen_at_map is None:
                seen_at_map = now_text  # the first text read wholly after the map
            if text_at is None and now_text == wanted:
                text_at = time.monotonic()
            if mapped is not None and text_at is not None:
                break
        if held:
            self.keys.up('ctrl+shift+space')
        mapped = self.watch.mapped_after(down)
        if mapped is None or text_at is None:
            raise RuntimeError('press %d: no panel with %r (map %s)' % (self.count, wanted, mapped))
        self.close_panel()
        return (mapped - down) * 1000, (text_at - down) * 1000, seen_at_map not in (None, '', wanted)

    def close_panel(self):
        wait(lambda: active_window() == self.panel, 'the panel focused')
        # long enough for the caret tracker to count the editor's caret lost: it shows the bubble
        # again once the editor is back, which tells the next press that the caret is known
        time.sleep(0.6)
        for _ in range(5):
            self.keys.press('escape', hold=0.02)
            try:
                wait(lambda: not viewable(self.panel), 'the panel hidden', timeout=3)
                return
            except RuntimeError:
                pass
        raise RuntimeError('Escape did not hide the panel')


class WindowSession(Session):
    """The plain window on the same key, pressed from the same editor."""

    def __init__(self, path, editor):  # noqa: super's start is the program's
        self.editor = editor
        self.proc = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if line[:1] != ['window']:
            self.proc.kill()
            raise RuntimeError('the plain window did not start')
        self.panel = int(line[1])
        self.watch = x11.MapWatch(self.panel)
        self.keys = x11.Keyboard()
        self.count = 0

    def close(self):
        self.keys.close()
        self.watch.close()
        self.proc.terminate()
        self.proc.wait()

    def press_once(self):
        self.select_new_text()
        time.sleep(0.2)
        down = self.keys.down('ctrl+shift+space')
        time.sleep(0.1)
        self.keys.up('ctrl+shift+space')
        mapped = self.watch.wait_mapped_after(down, 10)
        if mapped is None:
            raise RuntimeError('press %d: the plain window did not map' % self.count)
        self.close_panel()
        ms = (mapped - down) * 1000
        return ms, ms, False


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(share * len(ordered) + 0.5)) - 1))]


def summary(name, rows):
    lines = []
    for label, index in (('map', 0), ('text', 1), ('ready', 2)):
        values = [r[index] for r in rows]
        lines.append('%s %-5s p50 %6.1f  p95 %6.1f  min %6.1f  max %6.1f ms (%d presses)' % (
            name, label, statistics.median(values), percentile(values, 0.95), min(values), max(values), len(values)))
    return lines


def main():
    sys.setswitchinterval(0.0005)  # the map watcher's thread must not wait for this one
    programs = [sys.argv[1], sys.argv[2]] + sys.argv[3:4]
    names = ['penvasto', 'plain window', 'other build'][:len(programs)]
    rows = {name: [] for name in names}
    stale = {name: 0 for name in names}
    editor = Editor(focus='entry', texts={'entry': 'start'})
    try:
        for run in range(RUNS):
            for name, path in zip(names, programs):
                session = (WindowSession if name == 'plain window' else Session)(path, editor)
                try:
                    session.press_once()  # the first opening loads what later ones reuse
                    for _ in range(PRESSES):
                        map_ms, text_ms, earlier_text = session.press_once()
                        rows[name].append((map_ms, text_ms, max(map_ms, text_ms), run))
                        stale[name] += earlier_text
                finally:
                    session.close()
    finally:
        editor.close()
    load = os.getloadavg()
    for name in names:
        print('\n'.join(summary(name, rows[name])))
    p95 = lambda n: percentile([r[2] for r in rows[n]], 0.95)  # noqa: E731
    p50 = lambda n: statistics.median([r[2] for r in rows[n]])  # noqa: E731
    for other in names[1:]:
        print('ready penvasto / %s: p50 %.2f  p95 %.2f' % (other, p50('penvasto') / p50(other),
                                                          p95('penvasto') / p95(other)))
        # round by round: a load that comes and goes meets both sides of a round
        ready = lambda n, run: [r[2] for r in rows[n] if r[3] == run]  # noqa: E731
        for label, share in (('p50', 0.5), ('p95', 0.95)):
            ratios = [percentile(ready('penvasto', run), share) / percentile(ready(other, run), share)
                      for run in range(RUNS)]
            print('  %s per round (%d): min %.2f median %.2f max %.2f'
                  % (label, RUNS, min(ratios), statistics.median(ratios), max(ratios)))
    print("an earlier opening's text in the page when the panel mapped: %s (load %.1f %.1f %.1f)"
          % (', '.join('%s %d of %d' % (n, stale[n], len(rows[n])) for n in names), *load))


if __name__ == '__main__':
    main()
