'use strict';
// Every language as a user meets it: the panel in each of the 50 languages
// shows no translation key raw, takes the language's direction, and the
// right-to-left and long-word languages are photographed for a look.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSuite, screenshot } = require('./lib/harness');
const { ready } = require('./lib/panel');

const en = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'ui', 'locales', 'en.json'), 'utf8'));
const KEYS = Object.keys(en).filter((k) => k !== '_note');
const RTL = new Set(['ar', 'he']);
const PHOTOGRAPHED = new Set(['ar', 'he', 'de', 'fi']);

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

// Everything the page could show: text, tooltips, placeholders and labels,
// of hidden views too.
function everyText(h) {
  return h.page.evaluate(() => {
    const parts = [document.body.textContent, document.title];
    for (const e of document.querySelectorAll('[title],[placeholder],[aria-label]')) {
      for (const a of ['title', 'placeholder', 'aria-label']) if (e.hasAttribute(a)) parts.push(e.getAttribute(a));
    }
    return parts.join('\n');
  });
}

test('every language loads its table and shows no key raw', async () => {
  const codes = await (async () => {
    const h = await suite.open('chat.html');
    await h.page.goto(suite.server.url + 'chat.html');
    const list = await h.page.evaluate(() => window.I18N.LANGS.map((l) => l[0]));
    await h.context.close();
    return list;
  })();
  assert.equal(codes.length, 50);
  const check = (code) => suite.run('chat.html', { settings: { language: code } }, async (h) => {
      await ready(h);
      await h.until((c) => document.documentElement.lang === c, code);
      assert.equal(await h.page.getAttribute('html', 'dir'), RTL.has(code) ? 'rtl' : 'ltr', code);
      assert.equal(await h.page.evaluate(() => window.I18N.lang()), code);
      const [labels] = await h.fake.calls('set_tray_labels');
      for (const [key, value] of Object.entries(labels.args.labels)) {
        assert.ok(value && !KEYS.includes(value), `${code}: tray text ${key} is "${value}"`);
      }
      const shown = await everyText(h);
      const raw = KEYS.filter((k) => shown.includes(k));
      assert.deepEqual(raw, [], `${code} shows keys raw`);
      if (code !== 'en' && !code.startsWith('en-')) {
        assert.notEqual(await h.page.evaluate(() => window.I18N.t('head.settings')), 'Settings', code);
      }
      if (PHOTOGRAPHED.has(code)) {
        await screenshot(h.page, `lang-${code}-main`);
        await h.page.click('#settingsBtn');
        await h.until(() => !document.getElementById('settingsView').hidden);
        const overflow = await h.page.evaluate(() => Array.from(document.querySelectorAll('button, .chip, label'))
          .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent.trim()));
        assert.deepEqual(overflow, [], `${code}: text overflows its box`);
        await screenshot(h.page, `lang-${code}-settings`);
      }
  });
  // a few pages at a time: each waits mostly on its own browser context
  for (let i = 0; i < codes.length; i += 5) await Promise.all(codes.slice(i, i + 5).map(check));
});
