'use strict';
// The local writing service as the run command starts it (tools/writing-service/start.sh): what a
// person sees when its port cannot be had.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const START = path.join(__dirname, '..', '..', 'tools', 'writing-service', 'start.sh');
const state = fs.mkdtempSync(path.join(os.tmpdir(), 'penvasto-service-'));
after(() => fs.rmSync(state, { recursive: true, force: true }));

// Runs start.sh until it ends or has printed its ca= line; gives its exit code and output.
function start(port) {
  return new Promise((resolve) => {
    const child = spawn('bash', [START, '--port', port, '--state', state], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => {
      stdout += d;
      if (/^ca=/m.test(stdout)) resolve({ child, code: null, stdout, stderr });
    });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => resolve({ child: null, code, stdout, stderr }));
  });
}

function listening() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

describe('a port the service cannot have', () => {
  let busy;
  before(async () => { busy = await listening(); });
  after(() => busy.close());

  const cases = [
    ['busy', () => String(busy.address().port), /port (\d+) on 127\.0\.0\.1 is already in use/],
    ['not a number', () => '84x3', /the port must be a number from 0 to 65535, not "84x3"/],
    ['out of range', () => '70000', /not "70000"/],
  ];
  for (const [name, port, reason] of cases) {
    test(name + ': one line naming the port and the setting, no stack trace', async () => {
      const p = port();
      const run = await start(p);
      assert.equal(run.code, 1);
      assert.doesNotMatch(run.stdout, /url=/);
      const lines = run.stderr.split('\n').filter(Boolean);
      assert.equal(lines.length, 1, run.stderr);
      assert.match(lines[0], reason);
      assert.ok(lines[0].includes(p) && lines[0].includes('PENVASTO_SERVICE_PORT'), lines[0]);
    });
  }
});
