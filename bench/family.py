"""A process and every process it started (WebKit's web and network processes): their memory and
their CPU time, read from /proc; and the bare reference programs the benchmarks compare with.
"""
import os

# The bare program as the benchmarks run it: with the program's own page engine options (its
# default), and with WebKit's stock ones as a second column.
BARE_FLAVOURS = (('bare', ()), ('bare, stock engine', ('--stock-engine',)))


def bare_command(bare, ui, flags=()):
    return [bare, *flags, ui]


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


def family(pid):
    return [pid] + descendants(pid)


def pss_kib(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid, tid=None):
    path = '/proc/%d/comm' % pid if tid is None else '/proc/%d/task/%s/comm' % (pid, tid)
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return str(tid or pid)


def threads(pids):
    """{(pid, tid): (nanoseconds on a CPU, times scheduled in)} for every thread of `pids`: the
    scheduler's own count, not the 10 ms ticks of /proc/PID/stat."""
    found = {}
    for pid in pids:
        try:
            tids = os.listdir('/proc/%d/task' % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                with open('/proc/%d/task/%s/schedstat' % (pid, tid)) as f:
                    run_ns, _, slices = f.read().split()
                found[(pid, tid)] = (int(run_ns), int(slices))
            except (OSError, ValueError):
                pass  # a thread that ended meanwhile
    return found


class CpuCount:
    """The CPU time of a family between start() and stop(), thread by thread. A thread that ends
    in between loses what it ran since start() (WebKit's processes keep theirs for life); one
    that starts in between counts whole."""

    def __init__(self, pid):
        self.pid = pid

    def start(self):
        self.before = threads(family(self.pid))

    def stop(self):
        after = threads(family(self.pid))
        self.ended = len(set(self.before) - set(after))
        self.used = {key: (ns - self.before.get(key, (0, 0))[0], n - self.before.get(key, (0, 0))[1])
                     for key, (ns, n) in after.items()}
        return self

    def total_ns(self):
        return sum(ns for ns, _ in self.used.values())

    def by_process(self):
        """{pid: (ns, times scheduled in)}"""
        out = {}
        for (pid, _), (ns, n) in self.used.items():
            ns0, n0 = out.get(pid, (0, 0))
            out[pid] = (ns0 + ns, n0 + n)
        return out

    def busiest(self, count=4):
        """[(process name, thread name, ns, times scheduled in)], the most CPU first."""
        rows = sorted(self.used.items(), key=lambda item: -item[1][0])[:count]
        return [(name_of(pid), name_of(pid, tid), ns, n) for (pid, tid), (ns, n) in rows]
