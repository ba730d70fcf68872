'use strict';
// Serves ui/ the way the desktop shell does: the production policy with the
// script hashes of the four scripts and, for bubble.html, a fresh style nonce.
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const UI_DIR = path.resolve(__dirname, '..', '..', '..', 'ui');
const STYLE_NONCE_PLACEHOLDER = '__PENVASTO_STYLE_NONCE__';
const BASE_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

function scriptHash(text) {
  const normal = text.replace(/\r\n/g, '\n').replace(/\r/g, '\n');
  return "'sha256-" + crypto.createHash('sha256').update(normal, 'utf8').digest('base64') + "'";
}

// Hashes of every script of the front end, in byte order of their text.
function scriptHashes(dir = UI_DIR) {
  return fs.readdirSync(dir).filter((f) => f.endsWith('.js'))
    .map((f) => scriptHash(fs.readFileSync(path.join(dir, f), 'utf8')))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// The policy of one page as served, given its style nonce (or none).
function pagePolicy(hashes, nonce) {
  const directives = BASE_POLICY.split('; ');
  if (nonce) {
    const i = directives.findIndex((d) => d.startsWith('style-src '));
    directives[i] += " 'nonce-" + nonce + "'";
  }
  directives.push("script-src 'self' " + hashes.join(' '));
  return directives.join('; ');
}

function startServer(dir = UI_DIR) {
  const served = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.join(dir, rel);
    served.push(url.pathname);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const ext = path.extname(file);
    let body = fs.readFileSync(file);
    const headers = { 'Content-Type': TYPES[ext] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (ext === '.html') {
      let text = body.toString('utf8');
      let nonce = null;
      if (text.includes(STYLE_NONCE_PLACEHOLDER)) {
        nonce = crypto.randomBytes(16).toString('base64');
        text = text.split(STYLE_NONCE_PLACEHOLDER).join(nonce);
      }
      body = Buffer.from(text, 'utf8');
      headers['Content-Security-Policy'] = pagePolicy(scriptHashes(dir), nonce);
      headers['X-Content-Type-Options'] = 'nosniff';
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: 'http://127.0.0.1:' + port + '/',
        served,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

module.exports = { startServer, scriptHash, scriptHashes, pagePolicy, BASE_POLICY, STYLE_NONCE_PLACEHOLDER, UI_DIR };
