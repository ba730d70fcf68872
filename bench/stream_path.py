"""Time from a streamed piece leaving the writing service to its text in the panel page, through
the whole program (service → HTTPS client → native side → web view → page), in one desktop session:

  bash tests/desktop/session.sh /usr/bin/python3 bench/stream_path.py \\
      build/release/src/penvasto build/release/bench/libstream_stamp.so

The program must be built against the local writing service (PENVASTO_SITE_URL, PENVASTO_CA_FILE
and PENVASTO_SOURCE_DIR in the environment, as scripts/bench.sh sets them). The service notes the
wall-clock time at which it writes each piece; libstream_stamp, preloaded into the program, notes
when text arrives in the panel page's document, on the page's wall clock. Each piece's delay is
the one between the two; the service's own pace between pieces is printed beside it.
"""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, '..', 'tests', 'desktop', 'support'),
                os.path.join(here, '..', 'tests', 'desktop', 'caret')]
from assistant_test import Program, find_in_pages, focused_entry_named, press  # noqa: E402
from editor import Editor, wait_until  # noqa: E402
from writing_service import WritingService  # noqa: E402

ANSWERS = int(os.environ.get('PENVASTO_BENCH_RUNS', '3'))
WORDS = int(os.environ.get('PENVASTO_BENCH_WORDS', '60'))
PACE_MS = int(os.environ.get('PENVASTO_BENCH_PACE_MS', '30'))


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
        j = k + 1
    return out


def main():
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
                editor.command('present')
                editor.select('entry', 0)
                wait_until(program.bubble_geometry, 'the bubble beside the caret', timeout=60)
                for run in range(ANSWERS):
                    press('ctrl+shift+space')
                    wait_until(program.panel_geometry, 'the panel', timeout=30)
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
                    press('Escape')
                    wait_until(lambda: program.panel_geometry() is None, 'the panel to go', timeout=10)
                    editor.command('present')
                    # the next capture takes the field the tracker has found again
                    wait_until(program.bubble_geometry, 'the bubble beside the caret again', timeout=30)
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
