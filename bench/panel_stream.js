'use strict';
// A streamed answer in the panel page, piece by piece, beside a bare element of the same page
// that only appends each piece to its text, before the same blinking caret: for every piece, the time from its arrival until the first frame that
// shows it has been drawn, and the DOM changes it caused (each one is an event for assistive
// technology). Runs the page in the UI tests' Chromium with their fake bridge:
//   node tests/ui/lib/with-browser.js node bench/panel_stream.js
// PENVASTO_BENCH_RUNS answers of 30 words each (default 10); prints p50 and p95 and the ratio.
const path = require('node:path');
const ui = path.join(__dirname, '..', 'tests', 'ui', 'lib');
const { startSuite } = require(path.join(ui, 'harness'));
const { ready, openAssistant } = require(path.join(ui, 'panel'));

const RUNS = Number(process.env.PENVASTO_BENCH_RUNS || 10);
const WORDS = 30;
const PACE_MS = 15;

// In the page: delivers the pieces at the service's pace through `deliver`, and times each one
// until the frame after the one that shows it (that frame's drawing included).
async function stream(target, words, paceMs) {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const root = target === 'panel' ? document.getElementById('thread') : document.getElementById('bareAnswer');
  let bare = root;
  if (!bare) {
    bare = document.createElement('p');
    bare.id = 'bareAnswer';
    document.body.append(bare);
  }
  const shown = () => (target === 'panel' ? document.querySelector('.turn.sel .out').textContent : text.data);
  let changes = 0;
  const observer = new MutationObserver((records) => { changes += records.length; });
  observer.observe(target === 'panel' ? root : bare, { childList: true, subtree: true, characterData: true });
  // the same blinking caret as the streamed version, so that both pages draw at the same pace
  const text = document.createTextNode('');
  if (target === 'bare') bare.replaceChildren(text, Object.assign(document.createElement('span'), { className: 'cursor' }));
  const times = [];
  let sent = '';
  for (let i = 0; i < words; i++) {
    const piece = 'word' + i + ' ';
    sent += piece;
    const start = performance.now();
    if (target === 'panel') window.__fake.send(undefined, { type: 'delta', text: piece });
    else text.appendData(piece);
    // the first frame whose callbacks see the piece paints it; a task queued from there runs
    // once that frame has been drawn
    do await frame(); while (!shown().endsWith(sent));
    await new Promise((r) => setTimeout(r, 0));
    times.push(performance.now() - start);
    await new Promise((r) => setTimeout(r, paceMs));
  }
  await frame();
  changes += observer.takeRecords().length;
  observer.disconnect();
  return { times, changes };
}

function quantile(values, q) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function main() {
  const suite = await startSuite();
  const panel = { times: [], changes: 0 };
  const bare = { times: [], changes: 0 };
  try {
    await suite.run('chat.html', {}, async (h) => {
      await ready(h);
      await openAssistant(h, { text: 'Some text of mine to improve.', mode: 'all' });
      for (let run = 0; run < RUNS; run++) {
        await h.page.locator('.chip', { hasText: 'Improve' }).click();
        const ours = await h.page.evaluate(`(${stream})('panel', ${WORDS}, ${PACE_MS})`);
        await h.fake.resolve('chat');
        await h.until(() => !!document.querySelector('.bar'));
        const theirs = await h.page.evaluate(`(${stream})('bare', ${WORDS}, ${PACE_MS})`);
        panel.times.push(...ours.times);
        panel.changes += ours.changes;
        bare.times.push(...theirs.times);
        bare.changes += theirs.changes;
      }
    });
  } finally {
    await suite.close();
  }
  const pieces = RUNS * WORDS;
  const row = (name, r) => `${name}: p50 ${quantile(r.times, 0.5).toFixed(1)} ms, p95 ${quantile(r.times, 0.95).toFixed(1)} ms, `
    + `${(r.changes / pieces).toFixed(2)} DOM changes per piece`;
  console.log(`${RUNS} answers of ${WORDS} pieces, one every ${PACE_MS} ms; piece → drawn`);
  console.log(row('panel page', panel));
  console.log(row('bare element', bare));
  console.log(`p95 ratio panel / bare: ${(quantile(panel.times, 0.95) / quantile(bare.times, 0.95)).toFixed(2)}`
    + ` (load ${require('node:os').loadavg().map((l) => l.toFixed(1)).join(' ')})`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
