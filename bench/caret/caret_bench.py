"""Caret benchmarks in a private desktop (run by run_caret_bench.sh inside tests/desktop/session.sh).

1. caret_pass_bench: one tracker pass at an unchanged caret in the editor's entry.
2. The whole program's CPU over 10 s with the editor holding a steady caret, beside the same
   program started with an unreachable accessibility bus, so that its tracker finds nothing to
   follow (no focus cache, no AT-SPI bridge); both measured in this run. Skipped when the
   build has no program.
"""

import os
import subprocess
import sys
import time

tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop")
sys.path[:0] = [os.path.join(tests, "support"), os.path.join(tests, "caret")]
from assistant_test import Program  # noqa: E402
from editor import Editor  # noqa: E402

SECONDS = 10.0


def thread_cpu(pid):
    """{(thread id, name): nanoseconds on a CPU} for every thread of the process."""
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as comm, \
                    open("/proc/%d/task/%s/schedstat" % (pid, tid)) as stat:
                threads[(tid, comm.read().strip())] = int(stat.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return threads


def program_cpu(program, env_extra, editor):
    os.environ["PENVASTO_PROGRAM"] = program
    saved = {k: os.environ.get(k) for k in env_extra}
    os.environ.update(env_extra)
    try:
        running = Program({})  # onboarded: no welcome panel takes the focus
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    try:
        time.sleep(5.0)  # start-up (pages loading) is not the steady state being measured
        if running.process.poll() is not None:
            raise RuntimeError("the program ended during start-up (status %r)" % running.process.returncode)
        editor.command("present")
        editor.focus("entry")
        editor.select("entry", 5)
        time.sleep(1.0)
        before, start = thread_cpu(running.pid), time.monotonic()
        time.sleep(SECONDS)
        after, wall = thread_cpu(running.pid), time.monotonic() - start
        if running.process.poll() is not None:
            raise RuntimeError("the program ended while measured (status %r)" % running.process.returncode)
        used = {key: ns - before.get(key, 0) for key, ns in after.items()}
        busiest = sorted(used.items(), key=lambda item: -item[1])[:4]
        share = lambda ns: 100.0 * ns / 1e9 / wall  # noqa: E731
        print("  busiest threads: " + ", ".join("%s %.3f %%" % (key[1], share(ns)) for key, ns in busiest))
        return share(sum(used.values()))
    finally:
        running.close()


def main():
    build = sys.argv[1]
    with Editor(focus="entry", texts={"entry": "a steady caret in the middle of this line"}) as editor:
        editor.select("entry", 9)
        bench = os.path.join(build, "bench", "caret_pass_bench")
        subprocess.run([bench, "--benchmark_min_time=2"], check=True)

        program = os.path.join(build, "src", "penvasto")
        if not os.path.exists(program):
            print("program CPU: skipped, no program in", build)
            return
        on = program_cpu(program, {}, editor)
        off = program_cpu(program, {"AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent/at-spi"}, editor)
        print("program CPU over %.0f s with a steady caret: %.3f %% of one core (tracker following it)" % (SECONDS, on))
        print("program CPU over %.0f s, tracker with nothing to follow:  %.3f %% of one core" % (SECONDS, off))


if __name__ == "__main__":
    main()
