'use strict';
// Opens the pages in Chromium under the production policy with a fake bridge,
// and fails a test on any policy violation, console error or page error.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startServer } = require('./server');
const { installFakeBridge } = require('./fake-bridge');

const CHROMIUM = process.env.PENVASTO_CHROMIUM || '/usr/bin/chromium';
const ARTIFACTS = path.resolve(__dirname, '..', 'artifacts');
const LAUNCH_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function launchOptions() {
  return { executablePath: CHROMIUM, headless: true, args: LAUNCH_ARGS };
}

function defaultSettings() {
  return {
    appearance: 'system',
    currentApp: null,
    cursorIcon: 'nib',
    hiddenApps: [],
    language: 'en',
    needsPermission: false,
    onboarded: true,
    platform: 'windows',
    shortcut: 'Ctrl + Shift + Space',
    shortcuts: null,
    showBubble: true,
    signedIn: false,
    siteUrl: 'https://penvasto.example',
    theme: 'violet',
    trusted: true,
  };
}

// One browser for every test of the run: run.sh starts it and hands its
// address over; a test file run on its own launches its own.
async function connectBrowser() {
  const ws = process.env.PENVASTO_BROWSER_WS;
  if (ws) return { browser: await chromium.connect(ws), owned: false };
  return { browser: await chromium.launch(launchOptions()), owned: true };
}

async function startSuite() {
  const [{ browser, owned }, server] = await Promise.all([connectBrowser(), startServer()]);
  const opened = [];

  async function open(file, options = {}) {
    const context = await browser.newContext({
      viewport: options.viewport || { width: 440, height: 640 },
      deviceScaleFactor: options.scale || 1,
      colorScheme: options.colorScheme || 'light',
      reducedMotion: options.reducedMotion || 'no-preference',
      locale: options.locale || 'en-US',
      offline: false,
    });
    const problems = [];
    const allowed = options.allowConsole || [];
    // No network: the web-font style sheet is answered empty, anything else
    // that leaves this machine is a fault.
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => {
      const url = route.request().url();
      if (url.startsWith('https://fonts.googleapis.com/')) {
        return route.fulfill({ status: 200, contentType: 'text/css', body: '' });
      }
      problems.push('request left the machine: ' + url);
      return route.abort();
    });
    // Translation tables that the test brings along, served as the page's own files.
    for (const [code, table] of Object.entries(options.tables || {})) {
      await context.route(server.url + 'locales/' + code + '.json', (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: typeof table === 'string' ? table : JSON.stringify(table),
      }));
    }
    const page = await context.newPage();
    page.on('console', (msg) => {
      if (msg.type() !== 'error' && msg.type() !== 'warning') return;
      const text = msg.text();
      if (msg.type() === 'warning' && !/Content.Security|policy/i.test(text)) return;
      if (allowed.some((re) => re.test(text))) return;
      problems.push('console ' + msg.type() + ': ' + text);
    });
    page.on('pageerror', (err) => problems.push('page error: ' + err.message));
    if (options.clock) {
      // Time stands still unless the test moves it.
      const time = options.clock === true ? 1_700_000_000_000 : options.clock;
      await page.clock.install({ time });
      await page.clock.pauseAt(time + 1000);
    }
    const settings = Object.assign(defaultSettings(), options.settings || {});
    await page.addInitScript(installFakeBridge, {
      settings,
      account: options.account === undefined ? { accounts: false } : options.account,
      hold: options.hold || ['chat'],
      fail: options.fail || {},
      languages: options.languages,
      onLine: options.onLine,
    });
    if (options.beforeLoad) await options.beforeLoad(page);
    await page.goto(server.url + file);
    const handle = {
      page, context, problems, fake: fakeApi(page),
      until: (fn, arg) => until(page, fn, arg),
      // Runs an action that loads the settings and waits until their render is done.
      afterLoad: async (action) => {
        const loads = await page.evaluate(() => window.__fake.loads);
        await action();
        await until(page, (n) => window.__fake.loads > n, loads);
      },
    };
    opened.push(handle);
    return handle;
  }

  // Opens a page, runs the test on it, and checks the page stayed clean.
  async function run(file, options, fn) {
    const handle = await open(file, options);
    let passed = false;
    try {
      await fn(handle);
      passed = true;
    } finally {
      if (passed) await finish(handle);
      else await handle.context.close().catch(() => {});
    }
  }

  // Closes the pages of a test and fails it when the page complained.
  async function finish(handle) {
    const i = opened.indexOf(handle);
    if (i >= 0) opened.splice(i, 1);
    await handle.context.close();
    assert.deepEqual(handle.problems, [], 'the page reported problems');
  }

  async function close() {
    for (const h of opened.splice(0)) await h.context.close().catch(() => {});
    await server.close();
    if (owned) await browser.close();
  }

  return { open, run, finish, close, server };
}

// Waits for a condition in the page, polled from here so that a page whose
// clock is under the test's control still gets checked.
async function until(page, fn, arg, timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > end) throw new Error('condition not met: ' + fn.toString());
    await new Promise((r) => setTimeout(r, 15));
  }
}

function fakeApi(page) {
  return {
    calls: (name) => page.evaluate((n) => window.__fake.calls(n), name),
    names: () => page.evaluate(() => window.__fake.calls().map((c) => c.name)),
    clearCalls: () => page.evaluate(() => window.__fake.clearCalls()),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    send: (message, id) => page.evaluate(([m, i]) => window.__fake.send(i === null ? undefined : i, m), [message, id === undefined ? null : id]),
    resolve: (name, value = null) => page.evaluate(([n, v]) => window.__fake.settle(n, true, v), [name, value]),
    reject: (name, value) => page.evaluate(([n, v]) => window.__fake.settle(n, false, v), [name, value]),
    heldCount: (name) => page.evaluate((n) => window.__fake.heldCount(n), name),
    setHold: (name, on) => page.evaluate(([n, o]) => window.__fake.setHold(n, o), [name, on]),
    setFail: (name, value) => page.evaluate(([n, v]) => window.__fake.setFail(n, v), [name, value]),
    setAccount: (account) => page.evaluate((a) => window.__fake.setAccount(a), account),
    setSettings: (patch) => page.evaluate((p) => window.__fake.setSettings(p), patch),
    settings: () => page.evaluate(() => window.__fake.state.settings),
  };
}

async function screenshot(page, name, options = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name + '.png');
  await page.screenshot(Object.assign({ path: file, animations: 'disabled', caret: 'hide' }, options));
  return file;
}

module.exports = { until, startSuite, screenshot, defaultSettings, launchOptions, ARTIFACTS };
