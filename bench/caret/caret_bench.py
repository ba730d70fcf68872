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

TICKS = os.sysconf("SC_CLK_TCK")
SECONDS = 10.0


def cpu_seconds(pid):
    """User plus system time of the whole process, all threads."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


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
        start_cpu, start = cpu_seconds(running.pid), time.monotonic()
        time.sleep(SECONDS)
        used, wall = cpu_seconds(running.pid) - start_cpu, time.monotonic() - start
        if running.process.poll() is not None:
            raise RuntimeError("the program ended while measured (status %r)" % running.process.returncode)
        return 100.0 * used / wall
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
