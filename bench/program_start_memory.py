"""Start time and whole-program memory of Penvasto beside a bare WebKitGTK
program with the same two pages. Run inside a desktop session:

  bash tests/desktop/session.sh /usr/bin/python3 bench/program_start_memory.py \\
      build/release/src/penvasto build/release/bench/bare_webkit ui

Both programs start on a fresh home and are watched the same way: the screen
under their panel window is sampled every 10 ms until the page's text is
there, read through AT-SPI (Penvasto's first run shows the welcome view; the
bare page has no host to ask, so its header's name is what shows), and has
settled; the time is the first sample that already looks like the settled
panel. The accessibility tree alone misleads: it holds the text a few hundred
milliseconds before a GL-composited page first draws it. The read builds
each program's accessibility tree, so both are read before their memory is.
Memory is the proportional set size (PSS) of the process and all of its
descendants (WebKit's web and network processes), read once the pages have
settled, for both at the same moment. Each round makes a pair with the bare
program under the program's page engine options (the reference) and one with
WebKit's stock options (a second column). Prints the medians of a few pairs and
each pair's ratios; the program's start both as measured and with the welcome's
wait taken out (it shows the first-run welcome 600 ms after set-up, a wait the
bare program does not have).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'desktop', 'support'))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program  # noqa: E402
from family import BARE_FLAVOURS, bare_command, descendants, pss_kib  # noqa: E402
from gi.repository import Gdk  # noqa: E402  (program asked for Gdk 3.0)

RUNS = int(os.environ.get('PENVASTO_BENCH_RUNS', '3'))
SETTLE = float(os.environ.get('PENVASTO_BENCH_SETTLE', '2'))
WELCOME_WAIT = 0.6  # show_welcome_later in src/main/panel_window.cpp


def memory(pid):
    """(native, whole) PSS in MiB."""
    native = pss_kib(pid)
    return native / 1024, (native + sum(pss_kib(p) for p in descendants(pid))) / 1024


class Bare(program.Program):
    """The bare program with a home of its own, probed like the program."""

    def __init__(self, command):  # noqa: super's start is the program's
        self.home = tempfile.mkdtemp(prefix='bare-home-')
        self.process = subprocess.Popen(command, env=dict(os.environ, HOME=self.home),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def panel_rect(pid):
    """(x, y, width, height) of the process's mapped window that is larger than the bubble, else None."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)],
                           capture_output=True, text=True).stdout.split()
    for wid in found:
        info = program.window_info(wid)
        if info.get('mapped') and info.get('width', 0) > 100 and info.get('height', 0) > 100:
            return info['x'], info['y'], info['width'], info['height']
    return None


def screen_samples(rect):
    """Every sixth pixel of `rect` on the screen, as bytes (RGB), else None."""
    x, y, width, height = rect
    pixels = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    if pixels is None:
        return None
    data, n, stride = pixels.get_pixels(), pixels.get_n_channels(), pixels.get_rowstride()
    return bytes(b for row in range(0, height, 6) for column in range(0, width, 6)
                 for b in data[row * stride + column * n:row * stride + column * n + 3])


def alike(a, b):
    """Whether two samplings show the same picture, a blinking caret or so aside."""
    if a is None or b is None or len(a) != len(b):
        return False
    differ = sum(1 for i in range(0, len(a), 3)
                 if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 24)
    return differ * 3 <= len(a) // 50


def start(make, needle, timeout=90, settle=0.3):
    """The program `make` starts and the time until its panel shows `needle`: the first moment the
    screen shows the panel as it looks once the text is in its page and has settled."""
    started = time.monotonic()
    p = make()
    try:
        rect, frames, polls, found = None, [], 0, None
        while found is None or time.monotonic() - found < settle:
            now = time.monotonic()
            if now - started > timeout:
                raise AssertionError('timed out waiting for %r to show' % needle)
            if rect is None or polls % 20 == 0:  # it may be placed again after mapping
                rect = panel_rect(p.process.pid) or rect
            if rect is not None:
                frames.append((now - started, rect, screen_samples(rect)))
            if found is None and polls % 5 == 0 and any(needle in t for t in p.showing_page_texts()):
                found = time.monotonic()
            polls += 1
            time.sleep(0.01)
        final = screen_samples(rect) if rect is not None else None
        # Still changing when the text came (an animation): the time the text came.
        shown = next((t for t, r, frame in frames if r == rect and alike(frame, final)), found - started)
        return p, shown
    except BaseException:
        p.stop()
        raise


def run_pair(command, penvasto_first):
    """(start, native, whole) of each. The second starts once the first has shown its page, the
    order alternating from pair to pair; both memories are read at the same moment, so that the
    libraries they map are shared among the same processes of the machine."""
    starts = [lambda: start(program.Program, 'Welcome to Penvasto'), lambda: start(lambda: Bare(command), 'Penvasto')]
    order = [0, 1] if penvasto_first else [1, 0]
    running = {}
    try:
        for i in order:
            running[i] = starts[i]()
        time.sleep(SETTLE)
        return [(running[i][1],) + memory(running[i][0].process.pid) for i in (0, 1)]
    finally:
        for p, _ in running.values():
            p.stop()


def spread(values):
    return 'min %.2f median %.2f max %.2f' % (min(values), statistics.median(values), max(values))


def main():
    program.PROGRAM, bare, ui = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    pairs = {name: [] for name, _ in BARE_FLAVOURS}
    loads = []
    for i in range(RUNS):
        for name, flags in BARE_FLAVOURS:
            pairs[name].append(run_pair(bare_command(bare, ui, flags), i % 2 == 0))
        loads.append(os.getloadavg()[0])
    med = lambda rows, i: statistics.median(r[i] for r in rows)  # noqa: E731
    ours = [pair[0] for rows in pairs.values() for pair in rows]
    print('%d pairs with each reference, medians (load %.1f to %.1f)' % (RUNS, min(loads), max(loads)))
    print('penvasto: welcome shown %.0f ms (%.0f ms less the welcome\'s wait), native PSS %.1f MiB, whole PSS %.1f MiB'
          % (med(ours, 0) * 1000, (med(ours, 0) - WELCOME_WAIT) * 1000, med(ours, 1), med(ours, 2)))
    for name, rows in pairs.items():
        theirs = [pair[1] for pair in rows]
        print('%s: page shown %.0f ms, native PSS %.1f MiB, whole PSS %.1f MiB'
              % (name, med(theirs, 0) * 1000, med(theirs, 1), med(theirs, 2)))
    for name, rows in pairs.items():
        print('ratios penvasto / %s per pair:' % name)
        for label, ratios in (
                ('start, welcome shown / page shown', [o[0] / t[0] for o, t in rows]),
                ('start less the welcome\'s %.0f ms wait / page shown' % (WELCOME_WAIT * 1000),
                 [(o[0] - WELCOME_WAIT) / t[0] for o, t in rows]),
                ('native PSS', [o[1] / t[1] for o, t in rows]),
                ('whole-program PSS', [o[2] / t[2] for o, t in rows])):
            print('  %-52s %s' % (label + ':', spread(ratios)))


if __name__ == '__main__':
    main()
