"""Time from a streamed piece leaving the writing service to its text in the panel page, through
the whole program (service → HTTPS client → native side → web view → page), in one desktop session:

  bash tests/desktop/session.sh /usr/bin/python3 bench/stream_path.py \\
      build/release/src/penvasto build/release/bench/libstream_stamp.so

The program must be built against the local writing service (PENVASTO_SITE_URL, PENVASTO_CA_FILE
and PENVASTO_SOURCE_DIR in the environment, as scripts/bench.sh sets them). The service notes the
wall-clock time at which it writes each piece; libstream_stamp, preloaded into the program, notes
when text arrives in the panel page's document, on the page's wall clock. Each piece's delay is
the one between the two; the service's own pace between pieces is printed beside it.

With PENVASTO_BENCH_CHARS set (say 20000), one long answer of about that many characters streams
instead (paragraphs of PENVASTO_BENCH_PARAGRAPH_WORDS words, 0 for one paragraph; a piece every
PENVASTO_BENCH_PACE_MS), and each fifth of it is printed: piece -> frame, the gaps between the
frames that drew pieces, and the CPU of the program's web processes. PENVASTO_BENCH_PROBE=0 runs
it without the preloaded probe (CPU only), to tell the probe's own cost.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, '..', 'tests', 'desktop', 'support'),
                os.path.join(here, '..', 'tests', 'desktop', 'caret')]
from assistant_test import Program, family_of, find_in_pages, focused_entry_named, press  # noqa: E402
from editor import Editor, wait_until  # noqa: E402
from writing_service import WritingService  # noqa: E402

ANSWERS = int(os.environ.get('PENVASTO_BENCH_RUNS', '3'))
WORDS = int(os.environ.get('PENVASTO_BENCH_WORDS', '60'))
PACE_MS = int(os.environ.get('PENVASTO_BENCH_PACE_MS', '30'))
CHARS = int(os.environ.get('PENVASTO_BENCH_CHARS', '0'))
PARAGRAPH_WORDS = int(os.environ.get('PENVASTO_BENCH_PARAGRAPH_WORDS', '60'))
PROBE = os.environ.get('PENVASTO_BENCH_PROBE', '1') != '0'
TICK_MS = 1000.0 / os.sysconf('SC_CLK_TCK')


def summary(values):
    return 'p50 %.1f ms, p95 %.1f ms, max %.1f ms' % (percentile(values, 50), percentile(values, 95), max(values))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(p / 100 * len(ordered) + 0.5) - 1))]


def read_notes(path):
    notes = []
    try:
        with open(path, encoding='utf-8') as f:
            for line in f:
                if line.endswith('\n'):
                    note = json.loads(line)
                    notes.append((note['at'], note['text'], note['frameAt']))
    except FileNotFoundError:
        pass
    return notes


def ask_and_wait(program, service, notes_path, instruction, last_word, limit_s):
    """Sends the instruction from the open panel; answers the service's pieces and the page's notes
    once the answer's last word is in the page."""
    wait_until(lambda: find_in_pages(program.pid, focused_entry_named('Ask Penvasto')),
               "the panel's question field focused", timeout=30)
    before = len(service.chats())
    open(notes_path, 'w').close()
    subprocess.run(['xdotool', 'type', '--delay', '5', instruction], check=True)
    press('Return')
    try:
        wait_until(lambda: any(last_word in note[1] for note in read_notes(notes_path)),
                   'the whole answer in the page', timeout=limit_s, step=0.1)
    except AssertionError:
        print('the page noted: %r' % [note[1][:60] for note in read_notes(notes_path)][-20:], file=sys.stderr)
        raise
    chats = service.chats()
    if len(chats) <= before:
        raise RuntimeError('the service got no chat request')
    return chats[before]['pieces'], read_notes(notes_path)


def delays(pieces, notes):
    """Per piece: ms from its leaving the service to the first later note of the page carrying it,
    as (in the document, its frame)."""
    out, j = [], 0
    for piece in pieces:
        word = piece['text'].strip()
        k = j
        while k < len(notes) and not (notes[k][0] >= piece['sentAt'] - 1 and word in notes[k][1]):
            k += 1
        if k == len(notes):
            continue  # not seen: not counted (the count is printed)
        out.append((notes[k][0] - piece['sentAt'], notes[k][2] - piece['sentAt']))
        j = k  # one note may carry the next pieces too
    return out


def long_text(chars):
    """Your text for an answer of `chars` characters ("Put simply: " and the text): words told apart
    by their ending (w12x is not found inside w123x), in paragraphs."""
    words, size = [], len('Put simply: ') + 1
    while True:
        word = 'w%dx' % len(words)
        sep = '\n\n' if PARAGRAPH_WORDS and words and len(words) % PARAGRAPH_WORDS == 0 else ' '
        if size + len(sep) + len(word) > chars:
            break
        words.append((sep if words else '') + word)
        size += len(words[-1])
    return ''.join(words) + '.'


class WebCpu:
    """Samples the CPU time (user and system) of the program's web processes every 50 ms."""

    def __init__(self, program_pid):
        self.pid, self.samples, self.done = program_pid, [], threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _ticks(self):
        total = 0
        for pid in family_of(self.pid) - {self.pid}:
            try:
                with open('/proc/%d/stat' % pid) as f:
                    stat = f.read()
            except OSError:
                continue
            name, rest = stat.split('(', 1)[1].rsplit(')', 1)
            if name.startswith('WebKitWebProces'):
                fields = rest.split()
                total += int(fields[11]) + int(fields[12])
        return total

    def _run(self):
        while not self.done.is_set():
            self.samples.append((time.time() * 1000, self._ticks()))
            time.sleep(0.05)

    def stop(self):
        self.done.set()
        self.thread.join()

    def share(self, start_ms, end_ms):
        """Share of one core over [start, end], from the samples nearest inside."""
        inside = [s for s in self.samples if start_ms <= s[0] <= end_ms]
        if len(inside) < 2:
            return float('nan')
        (t0, c0), (t1, c1) = inside[0], inside[-1]
        return (c1 - c0) * TICK_MS / (t1 - t0)


def fifths(pieces, notes, cpu):
    """One row per fifth of the answer's pieces."""
    rows, n = [], len(pieces)
    for k in range(5):
        part = pieces[k * n // 5:(k + 1) * n // 5]
        start, end = part[0]['sentAt'], part[-1]['sentAt']
        row = {'cpu': cpu.share(start, end)}
        if notes is not None:
            got = delays(part, [note for note in notes if note[0] >= start - 1])
            frames = sorted({note[2] for note in notes if start <= note[2] <= end + 200})
            row['frame'] = [f for _, f in got]
            row['gaps'] = [b - a for a, b in zip(frames, frames[1:])]
            row['seen'] = len(got)
        row['pieces'] = len(part)
        rows.append(row)
    return rows


def long_answer():
    os.environ['PENVASTO_PROGRAM'] = os.path.abspath(sys.argv[1])
    stamp = os.path.abspath(sys.argv[2])
    notes_path = os.path.join(tempfile.mkdtemp(prefix='penvasto-stamps-'), 'notes')
    text = long_text(CHARS)
    answer = 'Put simply: ' + text
    expected = len(re.findall(r'\s*\S+', answer))
    last_word = answer.split()[-1]
    service = WritingService()
    env = {'LD_PRELOAD': stamp, 'PENVASTO_STAMP_FILE': notes_path} if PROBE else {}
    try:
        service.control('reset')
        service.control('set', accounts=False, paceMs=PACE_MS, maxWords=expected + 10)
        with Editor(focus='text') as editor:
            editor.set_text('text', text)
            program = Program({}, env=env)
            try:
                to_the_caret(program, editor, 'text')
                for run in range(ANSWERS):
                    open_panel(program)
                    wait_until(lambda: find_in_pages(program.pid, focused_entry_named('Ask Penvasto')),
                               "the panel's question field focused", timeout=30)
                    before = len(service.chats())
                    open(notes_path, 'w').close()
                    cpu = WebCpu(program.pid)
                    subprocess.run(['xdotool', 'type', '--delay', '5', 'clearer'], check=True)
                    press('Return')
                    limit = time.time() + 30 + expected * PACE_MS / 1000.0 * 4

                    def finished():
                        chats = service.chats()
                        return len(chats) > before and len(chats[before]['pieces']) >= expected
                    wait_until(finished, 'the whole answer sent', timeout=limit - time.time(), step=0.5)
                    if PROBE:
                        wait_until(lambda: any(last_word in note[1] for note in read_notes(notes_path)),
                                   'the whole answer in the page', timeout=30, step=0.2)
                    else:
                        time.sleep(0.5)
                    cpu.stop()
                    pieces = service.chats()[before]['pieces']
                    if len(service.chats()[before]['pieces']) and not answer.startswith(pieces[0]['text'].strip()):
                        raise RuntimeError('not the answer asked for: %r' % pieces[0]['text'])
                    rows = fifths(pieces, read_notes(notes_path) if PROBE else None, cpu)
                    load = os.getloadavg()
                    print('answer %d: %d characters in %d pieces, one every %d ms, %s; probe %s (load %.1f %.1f %.1f)'
                          % (run + 1, len(answer), len(pieces), PACE_MS,
                             'paragraphs of %d words' % PARAGRAPH_WORDS if PARAGRAPH_WORDS else 'one paragraph',
                             'on' if PROBE else 'off', *load))
                    for k, row in enumerate(rows):
                        line = '  fifth %d: web processes %3.0f %% of a core' % (k + 1, row['cpu'] * 100)
                        if PROBE and row['frame']:
                            line += '; piece -> frame %s (%d of %d seen); frame gap max %.1f ms' % (
                                summary(row['frame']), row['seen'], row['pieces'], max(row['gaps'] or [0]))
                        print(line)
                    back_to_the_editor(program, editor)
            finally:
                program.close()
    finally:
        service.close()


def to_the_caret(program, editor, field):
    editor.command('present')
    editor.select(field, 0)
    wait_until(program.bubble_geometry, 'the bubble beside the caret', timeout=60)


def open_panel(program):
    press('ctrl+shift+space')
    wait_until(program.panel_geometry, 'the panel', timeout=30)


def back_to_the_editor(program, editor):
    press('Escape')
    wait_until(lambda: program.panel_geometry() is None, 'the panel to go', timeout=10)
    editor.command('present')
    # the next capture takes the field the tracker has found again
    wait_until(program.bubble_geometry, 'the bubble beside the caret again', timeout=30)


def main():
    if CHARS:
        return long_answer()
    os.environ['PENVASTO_PROGRAM'] = os.path.abspath(sys.argv[1])
    stamp = os.path.abspath(sys.argv[2])
    notes_path = os.path.join(tempfile.mkdtemp(prefix='penvasto-stamps-'), 'notes')
    service = WritingService()
    words = ['word%d' % n for n in range(WORDS)]
    all_delays, gaps, total = [], [], 0
    try:
        service.control('reset')
        service.control('set', accounts=False, paceMs=PACE_MS)
        with Editor(focus='entry', texts={'entry': ' '.join(words)}) as editor:
            program = Program({}, env={'LD_PRELOAD': stamp, 'PENVASTO_STAMP_FILE': notes_path})
            try:
                to_the_caret(program, editor, 'entry')
                for run in range(ANSWERS):
                    open_panel(program)
                    # the answer ends "… word59.": the period tells it from the captured text
                    pieces, notes = ask_and_wait(program, service, notes_path, 'clearer', words[-1] + '.',
                                                 limit_s=20 + WORDS * PACE_MS / 1000.0 * 3)
                    got = delays(pieces, notes)
                    total += len(pieces)
                    all_delays += got
                    gaps += [b['sentAt'] - a['sentAt'] for a, b in zip(pieces, pieces[1:])]
                    if got:
                        print('answer %d: %d of %d pieces seen; in the document %s; its frame %s'
                              % (run + 1, len(got), len(pieces), summary([d for d, _ in got]),
                                 summary([f for _, f in got])))
                    back_to_the_editor(program, editor)
            finally:
                program.close()
    finally:
        service.close()
    if not all_delays:
        raise SystemExit('no piece of any answer was seen in the page')
    load = os.getloadavg()
    print('service pace (reference): %s between pieces asked %d ms apart' % (summary(gaps), PACE_MS))
    print('piece left the service -> its text in the panel page, %d of %d pieces: in the document %s; '
          'its frame %s (load %.1f %.1f %.1f)'
          % (len(all_delays), total, summary([d for d, _ in all_delays]), summary([f for _, f in all_delays]), *load))


if __name__ == '__main__':
    main()
