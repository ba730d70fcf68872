#!/usr/bin/env node
// Local writing service: a development stand-in for the real one, speaking its
// protocol over HTTPS on the loopback interface only. Tests start it as a child
// process and steer it through standard input, one JSON command per line, each
// answered by one JSON line on standard output. A person can confirm an
// account link through the page at /link.
//
// Usage: node server.js --cert server.pem --key server.key [--port 0] [--pace-ms 0]
//        [--accounts on|off] [--control]
// Prints {"event":"ready","url":...,"stallUrl":...,"oldTlsUrl":...} once it listens.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const readline = require('node:readline');

// The port as given, or one line about it and exit status 2.
function portNumber(text) {
  if (/^[0-9]{1,5}$/.test(text ?? '') && Number(text) <= 65535) return Number(text);
  process.stderr.write(`local writing service: the port must be a number from 0 to 65535, not "${text ?? ''}" ` +
                       '(PENVASTO_SERVICE_PORT for scripts/run.sh)\n');
  process.exit(3);
}

function parseArgs(argv) {
  const opts = { port: 0, paceMs: 0, accounts: true, control: false };
  for (let i = 2; i < argv.length; i++) {
    const next = () => argv[++i];
    switch (argv[i]) {
      case '--cert': opts.cert = next(); break;
      case '--key': opts.key = next(); break;
      case '--port': opts.port = portNumber(next()); break;
      case '--pace-ms': opts.paceMs = Number(next()); break;
      case '--accounts': opts.accounts = next() !== 'off'; break;
      // Commands on standard input; the service ends when it closes.
      case '--control': opts.control = true; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!opts.cert || !opts.key) throw new Error('--cert and --key are required');
  return opts;
}

const opts = parseArgs(process.argv);
const HOST = '127.0.0.1';
const TEXT_LIMIT = 20000;
const CHAT_MESSAGE_LIMIT = 40;
const LINK_LIFETIME_MS = 10 * 60 * 1000;

// ---------------------------------------------------------------- state

function freshState() {
  return {
    accounts: opts.accounts,
    paceMs: opts.paceMs,
    maxWords: 4000,
    tokens: new Map(),  // token -> { email, device }
    links: new Map(),   // code -> { device, lang, state: pending|confirmed|taken|expired, token, created }
    faults: [],         // { path, mode, times, ...params }
    log: [],
  };
}
let state = freshState();
let baseUrl = '';
const heldSockets = new Set();

function newToken() { return 'pv_' + crypto.randomBytes(24).toString('hex'); }
function newCode() { return crypto.randomBytes(5).toString('hex').toUpperCase(); }

function takeFault(path) {
  const i = state.faults.findIndex((f) => f.path === path || f.path === '*');
  if (i < 0) return null;
  const f = state.faults[i];
  if (f.times !== undefined && --f.times <= 0) state.faults.splice(i, 1);
  return f;
}

// ---------------------------------------------------------------- replies

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function sendError(res, status, code, message) {
  sendJson(res, status, { error: { code, message } });
}

function bearer(req) {
  const h = req.headers.authorization;
  if (!h || !h.startsWith('Bearer ')) return null;
  return h.slice('Bearer '.length);
}

function account(req) {
  const t = bearer(req);
  return t !== null && state.tokens.has(t) ? { token: t, ...state.tokens.get(t) } : null;
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Requests per connection, so a test can tell a kept-alive connection's
// later requests from its first.
const requestsOnSocket = new WeakMap();
function countRequestOn(socket) {
  const n = (requestsOnSocket.get(socket) ?? 0) + 1;
  requestsOnSocket.set(socket, n);
  return n;
}

// Fault "hang_up_kept_alive": a connection that served a request before is
// closed after the whole next request was read, before any status; on a new
// connection the request is answered as usual.
function hangUpKeptAlive(req) {
  if ((requestsOnSocket.get(req.socket) ?? 0) < 2) return false;
  req.socket.destroy();
  return true;
}

// Fault "hold_body": the status and the first byte of a body that never ends.
function holdBody(fault, req, res) {
  res.writeHead(fault.status ?? 200, { 'Content-Type': 'application/json', 'Content-Length': 1000 });
  res.write('{');
  heldSockets.add(req.socket);
  return true;
}

// Fault "flood": a 2xx (or any status) whose chunked body comes as fast as
// the connection takes it and never ends. The bytes written go to the log.
async function flood(fault, req, res, entry) {
  res.writeHead(fault.status ?? 200, { 'Content-Type': 'application/octet-stream' });
  const block = Buffer.alloc(64 * 1024, 0x61);
  entry.sentBytes = 0;
  while (!res.destroyed && !res.writableEnded) {
    if (!res.write(block)) await new Promise((r) => { res.once('drain', r); res.once('close', r); });
    entry.sentBytes += block.length;
  }
  return true;
}

// Faults that replace the reply whatever the path.
async function applyFault(fault, req, res, entry) {
  switch (fault.mode) {
    case 'flood':
      return flood(fault, req, res, entry);
    case 'hang_up_kept_alive':
      return hangUpKeptAlive(req);
    case 'hold_body':
      return holdBody(fault, req, res);
    case 'never_answer':
      heldSockets.add(req.socket);
      return true;
    case 'hang_up':
      req.socket.destroy();
      return true;
    case 'html_500':
      res.writeHead(500, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><html><head><title>500 Internal Server Error</title></head>' +
              '<body><h1>Internal Server Error</h1><p>nginx</p></body></html>');
      return true;
    case 'rate_limited':
      sendJson(res, 429, { error: { message: fault.message || 'Too many requests. Please wait a few minutes.' } });
      return true;
    case 'reply': {
      // Any status and body, given verbatim.
      const headers = { 'Content-Type': fault.contentType || 'application/json' };
      const body = fault.bodyBase64 !== undefined ? Buffer.from(fault.bodyBase64, 'base64') : Buffer.from(fault.body ?? '');
      headers['Content-Length'] = body.length;
      res.writeHead(fault.status, headers);
      res.end(body);
      return true;
    }
    case 'until_close':
      // No length and not chunked: only the end of the connection ends the body.
      req.socket.end(`HTTP/1.1 ${fault.status ?? 200} OK\r\nContent-Type: application/json\r\n\r\n${fault.body ?? '{}'}`);
      return true;
    case 'slow_first_byte':
      await sleep(fault.delayMs ?? 1000);
      return false;
    default:
      return false;  // stream faults (pace, drop_after, error_mid_stream, split_char, no_done) are the chat's
  }
}

// ---------------------------------------------------------------- answers

const INSTRUCTIONS = [
  [/fix spelling/i, (t) => sentenceCase(t.replace(/\s+/g, ' ').trim())],
  [/clearer/i, (t) => 'Put simply: ' + sentenceCase(t.trim())],
  [/fewer words/i, (t) => { const w = words(t); return sentenceCase(w.slice(0, Math.max(1, Math.ceil(w.length / 2))).join(' ')); }],
  [/more detail/i, (t) => sentenceCase(t.trim()) + ' To give a little more context, this matters because it affects everyone involved.'],
  [/polite, professional/i, (t) => 'Dear colleague, ' + lowerFirst(sentenceCase(t.trim())) + ' Kind regards.'],
  [/warm, casual/i, (t) => 'Hey! ' + sentenceCase(t.trim()) + ' Cheers!'],
  [/prompt for an ai/i, (t) => 'You are a careful writing assistant. Task: ' + sentenceCase(t.trim())],
];

function words(t) { return t.split(/\s+/).filter(Boolean); }
function lowerFirst(s) { return s ? s[0].toLowerCase() + s.slice(1) : s; }
function sentenceCase(s) {
  if (!s) return s;
  let out = s[0].toUpperCase() + s.slice(1);
  if (!/[.!?]$/.test(out)) out += '.';
  return out;
}

// The last user message, as the panel writes it: the text between triple
// quotes, then the instruction; or a follow-up instruction alone.
function splitRequest(messages) {
  const last = [...messages].reverse().find((m) => m.role === 'user');
  if (!last) return { text: '', instruction: '' };
  const m = /^Here is my text:\n"""\n([\s\S]*)\n"""\n\n([\s\S]*)$/.exec(last.content);
  if (m) return { text: m[1], instruction: m[2] };
  const empty = /^My text field is empty\. Write this for me: ([\s\S]*)$/.exec(last.content);
  if (empty) return { text: '', instruction: empty[1] };
  const prev = [...messages].reverse().find((x) => x.role === 'assistant');
  return { text: prev ? prev.content : '', instruction: last.content };
}

const LOREM = ('the quick brown fox writes a clear and friendly note to every reader who wants ' +
  'to understand what happened and why it matters for the next step of the plan').split(' ');

function answerFor(messages) {
  const { text, instruction } = splitRequest(messages);
  const long = /write (\d+) words/i.exec(instruction);
  if (long) {
    const n = Number(long[1]);
    const out = [];
    for (let i = 0; i < n; i++) out.push(LOREM[(i * 7 + 3) % LOREM.length]);
    return sentenceCase(out.join(' '));
  }
  for (const [re, f] of INSTRUCTIONS) if (re.test(instruction)) return f(text || 'Here is a first draft');
  if (!text) return sentenceCase(`Here is a short draft about ${instruction.trim() || 'your topic'}`);
  return `Following "${instruction.trim()}": ` + sentenceCase(text.trim());
}

// Pieces of about one word each, the way a model writes them.
function tokens(answer) { return answer.match(/\s*\S+/g) || []; }

function chunk(id, delta, finish) {
  return 'data: ' + JSON.stringify({
    id, object: 'chat.completion.chunk', created: 1700000000, model: 'penvasto-local',
    choices: [{ index: 0, delta, finish_reason: finish }],
  }) + '\n\n';
}

function writeAsync(res, data) {
  return new Promise((resolve) => { res.write(data, () => resolve()); });
}

// Wall-clock milliseconds with a fraction, comparable with another process's clock.
function wallMs() { return performance.timeOrigin + performance.now(); }

async function streamChat(req, res, messages, fault, entry) {
  const id = 'chatcmpl-' + crypto.randomBytes(6).toString('hex');
  const answer = answerFor(messages);
  let parts = tokens(answer);
  let cut = false;
  if (parts.length > state.maxWords) { parts = parts.slice(0, state.maxWords); cut = true; }
  if (fault && fault.mode === 'split_char') parts = [fault.text || ' caf\u00e9 \u{1F600} na\u00efve'];

  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
  let closed = false;
  res.on('close', () => { closed = true; });
  const pace = fault && fault.paceMs !== undefined ? fault.paceMs : state.paceMs;

  await writeAsync(res, ': stream opened\n\n');
  if (fault && fault.mode === 'long_line') {
    // One event line of `bytes` bytes before the answer.
    await writeAsync(res, 'data: ' + 'x'.repeat(fault.bytes ?? 2 << 20) + '\n\n');
  }
  await writeAsync(res, chunk(id, { role: 'assistant', content: '' }, null));
  for (let i = 0; i < parts.length; i++) {
    if (closed) return;
    if (fault && fault.mode === 'drop_after' && i === (fault.n ?? 3)) {
      res.socket.destroy();
      return;
    }
    if (fault && fault.mode === 'error_mid_stream' && i === (fault.n ?? 2)) {
      await writeAsync(res, 'data: ' + JSON.stringify({ error: fault.error !== undefined ? fault.error : { message: 'The model is overloaded.', type: 'server_error' } }) + '\n\n');
    }
    const line = chunk(id, { content: parts[i] }, null);
    if (fault && fault.mode === 'split_char') {
      // Cut the line inside its first multi-byte character.
      const bytes = Buffer.from(line, 'utf8');
      let at = bytes.findIndex((b) => b >= 0xc0);
      at = at < 0 ? bytes.length >> 1 : at + 1;
      await writeAsync(res, bytes.subarray(0, at));
      await sleep(20);
      await writeAsync(res, bytes.subarray(at));
    } else {
      entry.pieces.push({ text: parts[i], sentAt: wallMs() });  // when the piece left, for timing the whole path
      await writeAsync(res, line);
    }
    if (pace > 0) await sleep(pace);
  }
  if (closed) return;
  await writeAsync(res, chunk(id, {}, cut ? 'length' : 'stop'));
  if (!(fault && fault.mode === 'no_done')) await writeAsync(res, 'data: [DONE]\n\n');
  res.end();
}

// ---------------------------------------------------------------- routes

// Fault "early_reply": answered at once, before the request's body is read,
// and the connection closed with the body unread (a server refusing a body
// too large); logged with the bytes of body that had arrived.
function earlyReply(path, req, res) {
  const i = state.faults.findIndex((f) => f.path === path && f.mode === 'early_reply');
  if (i < 0) return false;
  const [fault] = state.faults.splice(i, 1);
  state.log.push({ method: req.method, path, rawPath: req.url, early: true });
  const body = Buffer.from(fault.body ?? '');
  res.writeHead(fault.status ?? 413, { 'Content-Type': 'application/json', 'Content-Length': body.length, Connection: 'close' });
  res.end(body, () => req.socket.destroy());
  return true;
}

async function handle(req, res) {
  const url = new URL(req.url, baseUrl);
  if (isUpdatePath(url.pathname)) return serveUpdateFile(req, res, url.pathname);
  if (earlyReply(url.pathname, req, res)) return;
  const body = await readBody(req);
  const entry = {
    method: req.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    rawPath: req.url,
    host: req.headers.host ?? null,
    headers: req.rawHeaders.filter((_, i) => i % 2 === 0).map((n) => n.toLowerCase()),
    device: req.headers['x-penvasto-device'] ?? null,
    version: req.headers['x-penvasto-version'] ?? null,
    authorization: req.headers.authorization ?? null,
    contentType: req.headers['content-type'] ?? null,
    body,
    closedEarly: false,
    pieces: [],
    connectionRequest: countRequestOn(req.socket),
  };
  if (url.pathname.startsWith('/v1/')) {
    state.log.push(entry);
    res.on('close', () => { if (!res.writableFinished) entry.closedEarly = true; });
  }

  const fault = url.pathname.startsWith('/v1/') ? takeFault(url.pathname) : null;
  if (fault && await applyFault(fault, req, res, entry)) return;

  if (url.pathname.startsWith('/v1/') && (!entry.device || entry.version === null)) {
    return sendError(res, 400, 'invalid', 'Missing device or version header.');
  }

  const route = `${req.method} ${url.pathname}`;
  switch (route) {
    case 'GET /v1/me': {
      if (!state.accounts) return sendJson(res, 200, { accounts: false, siteUrl: baseUrl });
      const who = account(req);
      if (!who) return sendError(res, 401, 'signed_out', 'Please sign in to Penvasto.');
      return sendJson(res, 200, { accounts: true, email: who.email, siteUrl: baseUrl });
    }
    case 'POST /v1/link/start': {
      if (!state.accounts) return sendError(res, 403, 'accounts_off', "Accounts aren't set up on this server.");
      const code = newCode();
      const lang = url.searchParams.get('lang') ?? '';
      state.links.set(code, { device: entry.device, lang, state: 'pending', token: null, created: Date.now() });
      return sendJson(res, 200, { code, url: `${baseUrl}/link?code=${code}${lang ? '&lang=' + encodeURIComponent(lang) : ''}` });
    }
    case 'GET /v1/link/poll': {
      const link = state.links.get(url.searchParams.get('code') ?? '');
      if (!link || link.state === 'expired' || link.state === 'taken' || Date.now() - link.created > LINK_LIFETIME_MS) {
        return sendError(res, 410, 'link_expired', 'This sign-in request has expired. Please try again.');
      }
      if (link.state === 'pending') return sendJson(res, 202, { status: 'pending' });
      link.state = 'taken';
      return sendJson(res, 200, { token: link.token });
    }
    case 'POST /v1/signout': {
      const t = bearer(req);
      if (t !== null) state.tokens.delete(t);
      res.writeHead(204);
      return res.end();
    }
    case 'POST /v1/chat': {
      let messages;
      try {
        messages = JSON.parse(body).messages;
        if (!Array.isArray(messages) || messages.some((m) => typeof m.role !== 'string' || typeof m.content !== 'string')) throw new Error();
      } catch {
        return sendError(res, 400, 'invalid', 'Something was wrong with the request.');
      }
      if (state.accounts && !account(req)) return sendError(res, 401, 'signed_out', 'Please sign in to Penvasto.');
      if (messages.length > CHAT_MESSAGE_LIMIT) return sendError(res, 400, 'too_long_chat', 'This conversation has grown too long.');
      if (messages.some((m) => m.content.length > TEXT_LIMIT + 200)) return sendError(res, 400, 'too_long', 'That text is too long.');
      return streamChat(req, res, messages, fault, entry);
    }
    case 'GET /link':
      return linkPage(res, url.searchParams.get('code') ?? '');
    case 'POST /link/confirm': {
      const code = new URLSearchParams(body).get('code') ?? '';
      const ok = confirm(code, 'writer@example.com');
      return linkPage(res, code, ok ? 'Linked. You can go back to Penvasto now.' : 'This sign-in request is not waiting any more.');
    }
    case 'GET /':
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
      return res.end('Penvasto local writing service: a development stand-in, not the real service.\n');
    default:
      return sendError(res, 404, 'invalid', 'No such endpoint.');
  }
}

// ---------------------------------------------------------------- update files

// Manifests and packages that tests publish under /updates/ or as
// /latest.json (the built-in endpoint of a program built against this
// service), each served
// whole or failing in its own way: {status}, never_answer, stall_after
// {bytes} (the rest never comes), cut_after {bytes} (the connection closes),
// pace {chunkBytes, paceMs}.
const updateFiles = new Map();
const updateLog = [];

// What /latest.json says until a test publishes another: a release older than
// any build, with no package, so a program built against this service finds
// nothing to update to.
const NO_RELEASE = {
  contentType: 'application/json',
  body: Buffer.from(JSON.stringify({
    version: '0.0.0',
    notes: 'No release is published on the local writing service.',
    pub_date: '2026-01-01T00:00:00Z',
    platforms: {},
  })),
};

function isUpdatePath(path) {
  return path === '/latest.json' || path.startsWith('/updates/');
}

function publishUpdateFile(cmd) {
  if (typeof cmd.path !== 'string' || !isUpdatePath(cmd.path)) throw new Error('path must be /latest.json or begin with /updates/');
  const body = cmd.bodyFile !== undefined ? fs.readFileSync(cmd.bodyFile)
    : cmd.bodyBase64 !== undefined ? Buffer.from(cmd.bodyBase64, 'base64') : Buffer.from(cmd.body ?? '');
  updateFiles.set(cmd.path, { ...cmd, body });
  return {};
}

async function serveUpdateFile(req, res, path) {
  updateLog.push({ path, accept: req.headers.accept ?? null });
  const file = updateFiles.get(path) ?? (path === '/latest.json' ? NO_RELEASE : undefined);
  if (!file) return sendError(res, 404, 'invalid', 'No such file.');
  const headers = { 'Content-Type': file.contentType || 'application/octet-stream', 'Content-Length': file.body.length };
  switch (file.mode) {
    case 'never_answer':
      heldSockets.add(req.socket);
      return;
    case 'stall_after':
    case 'cut_after':
      res.writeHead(file.status ?? 200, headers);
      await writeAsync(res, file.body.subarray(0, file.bytes ?? 0));
      if (file.mode === 'cut_after') req.socket.destroy();
      else heldSockets.add(req.socket);
      return;
    case 'pace':
      res.writeHead(file.status ?? 200, headers);
      for (let at = 0; at < file.body.length; at += file.chunkBytes ?? 1024) {
        await writeAsync(res, file.body.subarray(at, at + (file.chunkBytes ?? 1024)));
        await sleep(file.paceMs ?? 100);
      }
      return res.end();
    default:
      res.writeHead(file.status ?? 200, headers);
      return res.end(file.body);
  }
}

function escapeHtml(s) {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function linkPage(res, code, note) {
  const link = state.links.get(code);
  const waiting = link && link.state === 'pending';
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Link Penvasto</title>
<style>body{font:16px system-ui,sans-serif;max-width:32em;margin:4em auto;padding:0 1em}button{font:inherit;padding:.5em 1.2em}</style>
</head><body><h1>Link this computer to Penvasto</h1>
<p>Local writing service (development stand-in). Link code: <code>${escapeHtml(code)}</code></p>
${note ? `<p><strong>${escapeHtml(note)}</strong></p>` : ''}
${waiting ? `<form method="post" action="/link/confirm"><input type="hidden" name="code" value="${escapeHtml(code)}"><button type="submit">Confirm link</button></form>` : ''}
</body></html>`;
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'" });
  res.end(html);
}

function confirm(code, email) {
  const link = state.links.get(code);
  if (!link || link.state !== 'pending') return false;
  link.state = 'confirmed';
  link.token = newToken();
  state.tokens.set(link.token, { email, device: link.device });
  return true;
}

// ---------------------------------------------------------------- control

function control(cmd) {
  switch (cmd.cmd) {
    case 'reset': state = freshState(); return {};
    case 'set':
      if (cmd.accounts !== undefined) state.accounts = !!cmd.accounts;
      if (cmd.paceMs !== undefined) state.paceMs = cmd.paceMs;
      if (cmd.maxWords !== undefined) state.maxWords = cmd.maxWords;
      return {};
    case 'add_token': {
      const token = cmd.token ?? newToken();
      state.tokens.set(token, { email: cmd.email ?? 'writer@example.com', device: null });
      return { token };
    }
    case 'fault': {
      const { cmd: _c, ...fault } = cmd;
      state.faults.push(fault);
      return {};
    }
    case 'links':
      return { links: [...state.links].map(([code, l]) => ({ code, state: l.state, lang: l.lang, device: l.device })) };
    case 'confirm': {
      const code = cmd.code ?? [...state.links].filter(([, l]) => l.state === 'pending').map(([c]) => c).pop();
      return { confirmed: confirm(code ?? '', cmd.email ?? 'writer@example.com'), code: code ?? null };
    }
    case 'expire': {
      for (const [c, l] of state.links) if (cmd.code === undefined || cmd.code === c) l.state = 'expired';
      return {};
    }
    case 'log': return { log: state.log };
    case 'publish': return publishUpdateFile(cmd);
    case 'update_log': return { log: updateLog };
    default: throw new Error(`unknown command ${cmd.cmd}`);
  }
}

function reply(value) { process.stdout.write(JSON.stringify(value) + '\n'); }

// ---------------------------------------------------------------- start

const server = https.createServer({ key: fs.readFileSync(opts.key), cert: fs.readFileSync(opts.cert) }, (req, res) => {
  handle(req, res).catch((e) => { try { sendError(res, 500, 'trouble', String(e)); } catch { /* socket gone */ } });
});
server.keepAliveTimeout = 30000;

// The same service over TLS 1.0 and 1.1 only, which clients must refuse.
const oldTls = https.createServer({
  key: fs.readFileSync(opts.key), cert: fs.readFileSync(opts.cert),
  minVersion: 'TLSv1', maxVersion: 'TLSv1.1', ciphers: 'DEFAULT@SECLEVEL=0',
}, (req, res) => {
  handle(req, res).catch((e) => { try { sendError(res, 500, 'trouble', String(e)); } catch { /* socket gone */ } });
});

// Accepts connections and never says a word: not even the TLS handshake.
const stall = net.createServer((socket) => { heldSockets.add(socket); socket.on('error', () => {}); });

// A port that cannot be had is one line for the person who chose it, not a
// stack trace; exit status 3 tells start.sh that the reason was given.
function cannotListen(e, port) {
  const why = e.code === 'EADDRINUSE' ? 'is already in use'
    : e.code === 'EACCES' ? 'needs privileges this user lacks' : `cannot be opened (${e.code || e.message})`;
  process.stderr.write(`local writing service: port ${port} on ${HOST} ${why}; ` +
                       'choose another with PENVASTO_SERVICE_PORT=<port> (or --port <port>)\n');
  process.exit(3);
}
const serverBusy = (e) => cannotListen(e, opts.port);
server.once('error', serverBusy);

server.listen(opts.port, HOST, () => {
  server.off('error', serverBusy);
  baseUrl = `https://${HOST}:${server.address().port}`;
  stall.listen(0, HOST, () => {
    oldTls.listen(0, HOST, () => {
      reply({ event: 'ready', url: baseUrl, stallUrl: `https://${HOST}:${stall.address().port}`,
              oldTlsUrl: `https://${HOST}:${oldTls.address().port}` });
    });
  });
});

if (opts.control) {
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', (line) => {
    if (!line.trim()) return;
    try { reply({ ok: true, ...control(JSON.parse(line)) }); } catch (e) { reply({ ok: false, error: String(e.message || e) }); }
  });
  rl.on('close', () => stop());
}

function stop() {
  for (const s of heldSockets) s.destroy();
  server.close();
  stall.close();
  oldTls.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
