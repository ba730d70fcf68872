"""CPU of the whole program at rest beside the bare WebKitGTK program, in one desktop session:

  bash tests/desktop/session.sh /usr/bin/python3 bench/idle_cpu.py \\
      build/release/src/penvasto build/release/bench/bare_webkit ui

Penvasto starts set up (no welcome panel) on a desktop where no window holds a text caret; the
bare program loads the same two pages. After both have settled, the CPU time of the process and
its descendants (WebKit's web and network processes) is counted over a while. Runs alternate
between the two, so a load that comes and goes meets both; prints each pair's ratio and the
minimum, median and maximum.
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.join(here, 'caret'), os.path.join(here, '..', 'tests', 'desktop', 'support')]
import program  # noqa: E402
from caret_bench import thread_cpu  # noqa: E402
from program_start_memory import descendants  # noqa: E402

RUNS = int(os.environ.get('PENVASTO_BENCH_RUNS', '3'))
SECONDS = float(os.environ.get('PENVASTO_BENCH_SECONDS', '30'))
SETTLE = float(os.environ.get('PENVASTO_BENCH_SETTLE', '20'))  # start-up on a loaded machine takes long
TICK = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime
    except OSError:
        return 0.0


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return str(pid)


def thread_seconds(pid):
    return {key: ns / 1e9 for key, ns in thread_cpu(pid).items()}


def measure(pid):
    """(whole program %, native %, busiest native threads) of one core over SECONDS."""
    family = [pid] + descendants(pid)
    before = {p: cpu_seconds(p) for p in family}
    threads_before, start = thread_seconds(pid), time.monotonic()
    time.sleep(SECONDS)
    wall = time.monotonic() - start
    used = {p: cpu_seconds(p) - before[p] for p in family}
    threads = {k: v - threads_before.get(k, 0.0) for k, v in thread_seconds(pid).items()}
    busiest = sorted(threads.items(), key=lambda item: -item[1])[:3]
    share = lambda s: 100.0 * s / wall  # noqa: E731
    children = ', '.join('%s %.3f %%' % (process_name(p), share(used[p])) for p in family[1:])
    return share(sum(used.values())), share(used[pid]), [(k[1], share(v)) for k, v in busiest], children


def run_penvasto():
    with program.Program(settings={'onboarded': True}) as p:
        p.wait_windows(timeout=60)
        time.sleep(SETTLE)
        if p.process.poll() is not None:
            raise RuntimeError('the program ended during start-up')
        return measure(p.process.pid)


def run_bare(bare, ui):
    proc = subprocess.Popen([bare, ui], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not proc.stdout.readline().startswith('loaded'):
            raise RuntimeError('the bare program did not load its pages')
        time.sleep(SETTLE)
        return measure(proc.pid)
    finally:
        proc.terminate()
        proc.wait()


def main():
    program.PROGRAM, bare, ui = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    ratios = []
    for run in range(RUNS):
        ours, theirs = run_penvasto(), run_bare(bare, ui)
        ratios.append(ours[0] / theirs[0] if theirs[0] > 0 else float('inf'))
        print('run %d: penvasto %.3f %% (native %.3f %%: %s; %s), bare %.3f %% (native %.3f %%; %s): ratio %.2f'
              % (run + 1, ours[0], ours[1], ', '.join('%s %.3f %%' % t for t in ours[2]), ours[3],
                 theirs[0], theirs[1], theirs[3], ratios[-1]))
    load = os.getloadavg()
    print('idle CPU over %.0f s, whole program / bare, %d pairs: min %.2f median %.2f max %.2f (load %.1f %.1f %.1f)'
          % (SECONDS, RUNS, min(ratios), statistics.median(ratios), max(ratios), *load))


if __name__ == '__main__':
    main()
