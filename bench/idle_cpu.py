"""CPU of the whole program at rest beside the bare WebKitGTK program, in one desktop session:

  bash tests/desktop/session.sh /usr/bin/python3 bench/idle_cpu.py \\
      build/release/src/penvasto build/release/bench/bare_webkit ui

Penvasto starts set up (no welcome panel); the bare program loads the same two pages, once with
the program's page engine options (the reference) and once with WebKit's stock ones (a second
column). Both are measured in two situations: no text application on the desktop, and the test
editor in front holding a steady caret (which the program follows and the bare one ignores).
After each has settled, the CPU time of every thread of the process and of its descendants
(WebKit's web and network processes) is counted in nanoseconds over a while. Runs alternate, so
a load that comes and goes meets all; prints each round's ratios, the busiest threads with how
often they were woken, and the minimum, median and maximum of the ratios.

PENVASTO_BENCH_RUNS rounds (3) of PENVASTO_BENCH_SECONDS (60) each, after PENVASTO_BENCH_SETTLE
seconds (10); PENVASTO_BENCH_IDLE_CASES picks the situations ("plain caret").
"""
import os
import select
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.join(here, '..', 'tests', 'desktop', 'support')]
import program  # noqa: E402
from editor import Editor  # noqa: E402
from family import BARE_FLAVOURS, CpuCount, bare_command, name_of  # noqa: E402

RUNS = int(os.environ.get('PENVASTO_BENCH_RUNS', '3'))
SECONDS = float(os.environ.get('PENVASTO_BENCH_SECONDS', '60'))
SETTLE = float(os.environ.get('PENVASTO_BENCH_SETTLE', '10'))
CASES = os.environ.get('PENVASTO_BENCH_IDLE_CASES', 'plain caret').split()
CASE_NAMES = {'plain': 'no text application', 'caret': 'a steady caret to follow'}
CARET_TEXT = 'a steady caret in the middle of this line'


def measure(pid, editor):
    """(ns per second of the whole family, a line on where it went)."""
    if editor is not None:
        editor.command('present')
        editor.focus('entry')
        editor.select('entry', 9)
    time.sleep(SETTLE)
    count = CpuCount(pid)
    count.start()
    started = time.monotonic()
    time.sleep(SECONDS)
    wall = time.monotonic() - started
    count.stop()
    per_s = lambda ns: ns / wall  # noqa: E731
    processes = ', '.join('%s %.0f µs/s' % (name_of(p), per_s(ns) / 1e3) for p, (ns, _) in count.by_process().items())
    threads = ', '.join('%s/%s %.0f µs/s %.1f wakes/s' % (p, t, per_s(ns) / 1e3, n / wall)
                        for p, t, ns, n in count.busiest())
    ended = '; %d threads ended' % count.ended if count.ended else ''
    return per_s(count.total_ns()), '%s; busiest %s%s' % (processes, threads, ended)


def run_penvasto(editor):
    with program.Program(settings={'onboarded': True}) as p:
        p.wait_windows(timeout=60)
        result = measure(p.process.pid, editor)
        if p.process.poll() is not None:
            raise RuntimeError('the program ended while measured')
        return result


def run_bare(command, editor):
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # a page load that never finishes must not hang the whole run
        ready, _, _ = select.select([proc.stdout], [], [], 120)
        if not ready or not proc.stdout.readline().startswith('loaded'):
            raise RuntimeError('the bare program did not load its pages')
        return measure(proc.pid, editor)
    finally:
        proc.terminate()
        proc.wait()


def spread(values):
    return 'min %.2f median %.2f max %.2f' % (min(values), statistics.median(values), max(values))


def run_case(case, bare, ui):
    editor = Editor(focus='entry', texts={'entry': CARET_TEXT}) if case == 'caret' else None
    names = [name for name, _ in BARE_FLAVOURS]
    ratios = {name: [] for name in names}
    loads = []
    try:
        for run in range(RUNS):
            ours, why = run_penvasto(editor)
            print('%s, run %d: penvasto %.0f µs/s (%s)' % (case, run + 1, ours / 1e3, why))
            for name, flags in BARE_FLAVOURS:
                theirs, why = run_bare(bare_command(bare, ui, flags), editor)
                ratios[name].append(ours / theirs if theirs > 0 else float('inf'))
                print('%s, run %d: %s %.0f µs/s (%s): ratio %.2f' % (case, run + 1, name, theirs / 1e3, why,
                                                                    ratios[name][-1]))
            loads.append(os.getloadavg()[0])
            sys.stdout.flush()
    finally:
        if editor is not None:
            editor.close()
    print('idle CPU in ns over %.0f s, %s, whole program / bare, %d pairs (load %.1f to %.1f):'
          % (SECONDS, CASE_NAMES[case], RUNS, min(loads), max(loads)))
    for name in names:
        print('  ÷ %-20s %s' % (name + ':', spread(ratios[name])))


def main():
    program.PROGRAM, bare, ui = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    for case in CASES:
        run_case(case, bare, ui)


if __name__ == '__main__':
    main()
