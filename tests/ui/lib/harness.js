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
  if (ws) return { browser: await chromium.connect(ws) };
  return { browser: await chromium.launch(launchOptions()) };
}

async function startSuite() {
  const [{ browser }, server] = await Promise.all([connectBrowser(), startServer()]);
  const idle = [];
  const live = new Set();
  let loadCount = 0;

  // A context with its one page. The fake bridge is installed once and reads
  // its configuration from the page address, so a page can serve many tests.
  async function newTab(options) {
    const context = await browser.newContext({
      viewport: options.viewport || { width: 440, height: 640 },
      deviceScaleFactor: options.scale || 1,
      locale: 'en-US',
    });
    const tab = { context, page: null, problems: null, allowed: [], pooled: !options.clock && !options.scale && !options.viewport };
    // No network: any request that leaves this machine is a fault.
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => {
      const url = route.request().url();
      tab.problems.push('request left the machine: ' + url);
      return route.abort();
    });
    const page = await context.newPage();
    tab.page = page;
    page.on('console', (msg) => {
      if (msg.type() !== 'error' && msg.type() !== 'warning') return;
      const text = msg.text();
      if (msg.type() === 'warning' && !/Content.Security|policy/i.test(text)) return;
      if (tab.allowed.some((re) => re.test(text))) return;
      tab.problems.push('console ' + msg.type() + ': ' + text);
    });
    page.on('pageerror', (err) => tab.problems.push('page error: ' + err.message));
    if (options.clock) {
      // Time stands still unless the test moves it.
      const time = options.clock === true ? 1_700_000_000_000 : options.clock;
      await page.clock.install({ time });
      await page.clock.pauseAt(time + 1000);
    }
    await page.addInitScript(installFakeBridge);
    return tab;
  }

  async function open(file, options = {}) {
    let tab = null;
    if (!options.clock && !options.scale && !options.viewport) tab = idle.pop() || null;
    if (!tab) tab = await newTab(options);
    live.add(tab);
    const { page } = tab;
    tab.problems = [];
    tab.allowed = options.allowConsole || [];
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    // Translation tables that the test brings along, served as the page's own files.
    for (const [code, table] of Object.entries(options.tables || {})) {
      await page.route(server.url + 'locales/' + code + '.json', (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: typeof table === 'string' ? table : JSON.stringify(table),
      }));
    }
    // Tables the test takes away, as a build without them would serve.
    for (const code of options.missingTables || []) {
      await page.route(server.url + 'locales/' + code + '.json', (route) => route.fulfill({ status: 404, body: '' }));
    }
    await page.emulateMedia({
      colorScheme: options.colorScheme || 'light',
      reducedMotion: options.reducedMotion || 'no-preference',
    });
    const config = {
      settings: Object.assign(defaultSettings(), options.settings || {}),
      account: options.account === undefined ? { accounts: false } : options.account,
      hold: options.hold || ['chat'],
      fail: options.fail || {},
      languages: options.languages,
      onLine: options.onLine,
    };
    loadCount += 1;
    await page.goto(server.url + file + '?load=' + loadCount + '#fake=' + encodeURIComponent(JSON.stringify(config)));
    const handle = {
      page, context: tab.context, problems: tab.problems, tab, fake: fakeApi(page),
      until: (fn, arg) => until(page, fn, arg),
      // Runs an action that loads the settings and waits until their render is done.
      afterLoad: async (action) => {
        const loads = await page.evaluate(() => window.__fake.loads);
        await action();
        await until(page, (n) => window.__fake.loads > n, loads);
      },
    };
    return handle;
  }

  // Gives the page back for the next test, or closes it when it cannot serve one.
  async function release(handle, reusable) {
    const { tab } = handle;
    live.delete(tab);
    if (reusable && tab.pooled) {
      await tab.page.goto('about:blank');
      idle.push(tab);
    } else {
      await tab.context.close().catch(() => {});
    }
  }

  // Ends a test's page and fails the test when the page complained.
  async function finish(handle) {
    const problems = handle.problems.slice();
    await release(handle, true);
    assert.deepEqual(problems, [], 'the page reported problems');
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
      else await release(handle, false);
    }
  }

  async function close() {
    for (const tab of [...live, ...idle.splice(0)]) await tab.context.close().catch(() => {});
    live.clear();
    await server.close();
    // closes our own browser, or only disconnects from the shared one
    await browser.close();
  }

  return { open, run, finish, release, close, server };
}

// Waits for a condition in the page, polled from here so that a page whose
// clock is under the test's control still gets checked. The limit only ends
// a wait that failed: a loaded machine (CI on two cores, a shared one) can
// take several seconds to load and draw a page.
async function until(page, fn, arg, timeout = 20000) {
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
