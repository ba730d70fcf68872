// Frames the benchmark's recorded chat stream with eventsource-parser, piece
// by piece as a fetch reader would hand them over, and prints one JSON line
// with the best throughput of several runs.
// Usage: node frame.mjs STREAM_FILE PIECES_JSON [RUNS]
import { readFileSync } from 'node:fs';
import { createParser } from 'eventsource-parser';

const [stream, piecesFile, runsArg] = process.argv.slice(2);
const bytes = readFileSync(stream);
const sizes = JSON.parse(readFileSync(piecesFile, 'utf8'));
const runs = Number(runsArg ?? 30);

const byteChunks = [];
for (let pos = 0, i = 0; pos < bytes.length; i++) {
  const n = sizes[i % sizes.length];
  byteChunks.push(bytes.subarray(pos, pos + n));
  pos += n;
}
// Text pieces as TextDecoder hands them over (a character split across
// pieces is held back until it is whole).
const decoder = new TextDecoder('utf-8');
const textChunks = byteChunks.map((c) => decoder.decode(c, { stream: true }));

function frame(chunks, decode) {
  let events = 0, dataChars = 0;
  const parser = createParser({ onEvent(e) { events++; dataChars += e.data.length; } });
  const d = decode ? new TextDecoder('utf-8') : null;
  for (const c of chunks) parser.feed(decode ? d.decode(c, { stream: true }) : c);
  return events + dataChars;
}

function best(chunks, decode) {
  let bestNs = Infinity, check = 0;
  for (let r = 0; r < runs; r++) {
    const t0 = process.hrtime.bigint();
    check = frame(chunks, decode);
    const ns = Number(process.hrtime.bigint() - t0);
    if (ns < bestNs) bestNs = ns;
  }
  return { mbps: bytes.length / bestNs * 1e3, check };
}

best(textChunks, false);  // warm-up
const framed = best(textChunks, false);
const decoded = best(byteChunks, true);
console.log(JSON.stringify({ bytes: bytes.length, events: framed.check, framing_mb_s: framed.mbps, decode_and_framing_mb_s: decoded.mbps }));
