"""Start time and whole-program memory of Penvasto beside a bare WebKitGTK
program with the same two pages. Run inside a desktop session:

  bash tests/desktop/session.sh /usr/bin/python3 bench/program_start_memory.py \\
      build/release/src/penvasto build/release/bench/bare_webkit ui

Penvasto starts on a fresh home (the first run shows the panel's welcome view,
read through AT-SPI); the bare program prints when both of its pages have
loaded. Memory is the proportional set size (PSS) of the process and all of
its descendants (WebKit's web and network processes), read once the pages
have settled. Prints the median of a few runs of each and the ratio.
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'desktop', 'support'))
import program  # noqa: E402

RUNS = int(os.environ.get('PENVASTO_BENCH_RUNS', '3'))
SETTLE = float(os.environ.get('PENVASTO_BENCH_SETTLE', '2'))


def pss_kib(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(')', 1)[1].split()[1])
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        children = [p for p, parent in parents.items() if parent == current]
        found += children
        todo += children
    return found


def memory(pid):
    """(native, whole) PSS in MiB."""
    native = pss_kib(pid)
    return native / 1024, (native + sum(pss_kib(p) for p in descendants(pid))) / 1024


def run_penvasto():
    started = time.monotonic()
    with program.Program() as p:
        p.wait_windows(timeout=60)
        windows = time.monotonic() - started
        p.wait_page_text('Welcome to Penvasto', 90)
        pages = time.monotonic() - started
        time.sleep(SETTLE)
        native, whole = memory(p.process.pid)
    return windows, pages, native, whole


def run_bare(bare, ui):
    started = time.monotonic()
    proc = subprocess.Popen([bare, ui], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        if not line.startswith('loaded'):
            raise RuntimeError('the bare program did not load its pages')
        pages = time.monotonic() - started
        time.sleep(SETTLE)
        native, whole = memory(proc.pid)
    finally:
        proc.terminate()
        proc.wait()
    return pages, native, whole


def spread(values):
    return 'min %.2f median %.2f max %.2f' % (min(values), statistics.median(values), max(values))


def main():
    program.PROGRAM, bare, ui = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    # pairs one after the other, so that a load that comes and goes meets both
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(run_penvasto())
        theirs.append(run_bare(bare, ui))
    med = lambda rows, i: statistics.median(r[i] for r in rows)  # noqa: E731
    print('%d runs each, medians' % RUNS)
    print('penvasto: windows created %.0f ms, welcome shown %.0f ms, native PSS %.1f MiB, whole PSS %.1f MiB'
          % (med(ours, 0) * 1000, med(ours, 1) * 1000, med(ours, 2), med(ours, 3)))
    print('bare webkit: pages loaded %.0f ms, native PSS %.1f MiB, whole PSS %.1f MiB'
          % (med(theirs, 0) * 1000, med(theirs, 1), med(theirs, 2)))
    pairs = list(zip(ours, theirs))
    print('ratios penvasto / bare per pair (load %.1f %.1f %.1f):' % os.getloadavg())
    print('  start, welcome shown / pages loaded: ' + spread([o[1] / t[0] for o, t in pairs]))
    print('  native PSS:                          ' + spread([o[2] / t[1] for o, t in pairs]))
    print('  whole-program PSS:                   ' + spread([o[3] / t[2] for o, t in pairs]))


if __name__ == '__main__':
    main()
