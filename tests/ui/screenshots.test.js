'use strict';
// Pictures of every view in light and dark and of the bubble in each theme,
// for people to look at (artifacts/). Each also checks the page stayed clean.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startSuite, screenshot } = require('./lib/harness');
const { ready, openAssistant } = require('./lib/panel');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

const SCHEMES = ['light', 'dark'];
const LETTER = 'Hi Sam, thanks for the update yesterday. I think we shoud move the launch to next week, '
  + 'because the translations arent ready yet and the team need more time to test.';

async function versions(h) {
  await openAssistant(h, { text: LETTER, mode: 'selection', canReplace: true });
  await h.page.locator('.chip', { hasText: 'Fix grammar' }).click();
  await h.fake.send({ type: 'delta', text: 'Hi Sam, thanks for the update yesterday. I think we should move the launch to '
    + 'next week, because the translations aren’t ready yet and the team needs more time to test.' });
  await h.fake.resolve('chat');
  await h.page.locator('.chip', { hasText: 'Shorter' }).click();
  await h.fake.send({ type: 'delta', text: 'Hi Sam, thanks for the update. Let’s move the launch to next week: ' });
  await h.until(() => document.querySelector('.turn.sel .out').textContent.length > 20);
}

const VIEWS = [
  ['welcome', {}, async (h) => h.afterLoad(() => h.fake.emit('show-view', 'welcome'))],
  ['signed-out', { account: { error: { code: 'signed_out', message: '' } } }, async () => {}],
  ['waiting', { account: { error: { code: 'signed_out', message: '' } } }, async (h) => {
    await h.page.click('#signInBtn');
    await h.until(() => !document.getElementById('waitingView').hidden);
  }],
  ['main-empty', {}, async (h) => openAssistant(h, { text: '', mode: 'none' })],
  ['main-versions', {}, versions],
  ['main-offline', { onLine: false, account: { error: { code: 'offline', message: '' } } }, async (h) => {
    await openAssistant(h, { text: 'a'.repeat(20010), mode: 'all' });
  }],
  ['shortcuts', {}, async (h) => {
    await h.afterLoad(() => h.page.click('#manageBtn'));
    await h.page.click('#newShortcut');
    await h.page.click('#ideas button:has-text("Make it polite")');
  }],
  ['settings', {
    account: { accounts: true, email: 'sam@example.org' },
    settings: { hiddenApps: [{ id: 'code.exe', name: 'Code' }, { id: 'keepass.exe', name: 'KeePass' }],
      currentApp: { id: 'notepad.exe', name: 'Notepad' }, theme: 'ocean', cursorIcon: 'sparkle' },
  }, async (h) => {
    await h.afterLoad(() => h.page.click('#settingsBtn'));
  }],
];

describe('panel', () => {
  for (const [name, options, arrange] of VIEWS) {
    for (const colorScheme of SCHEMES) {
      test(`${name} in ${colorScheme}`, async () => {
        await suite.run('chat.html', Object.assign({ colorScheme, scale: 2, hold: ['chat', 'copy_text'] }, options), async (h) => {
          await ready(h);
          await arrange(h);
          await h.page.evaluate(() => document.fonts.ready);
          await screenshot(h.page, `panel-${name}-${colorScheme}`);
          if (name === 'settings') {
            await h.page.evaluate(() => { document.querySelector('#settingsView .scroll').scrollTop = 10000; });
            await screenshot(h.page, `panel-settings-end-${colorScheme}`);
          }
        });
      });
    }
  }
});

describe('bubble', () => {
  const shots = [];
  const themes = ['violet', 'ocean', 'forest', 'sunset', 'rose', 'amber', 'ink'];
  const icons = ['nib', 'sparkle', 'pen', 'wand', 'feather', 'type'];
  for (const colorScheme of SCHEMES) {
    test(`every theme and icon in ${colorScheme}`, async () => {
      for (const [i, theme] of themes.entries()) {
        const cursorIcon = icons[i % icons.length];
        await suite.run('bubble.html', { colorScheme, viewport: { width: 28, height: 28 }, scale: 4,
          settings: { theme, cursorIcon } }, async (h) => {
          await h.until(() => !!document.querySelector('#b svg'));
          const file = await screenshot(h.page, `bubble-${theme}-${cursorIcon}-${colorScheme}`, { omitBackground: true });
          shots.push({ colorScheme, file });
        });
      }
    });
  }

  // One picture of every bubble on the panel's light and dark backgrounds.
  test('sheet of all bubbles', async () => {
    const row = (scheme, bg) => `<div style="background:${bg};display:flex;gap:16px;padding:16px">`
      + shots.filter((s) => s.colorScheme === scheme)
        .map((s) => `<img width="112" height="112" src="data:image/png;base64,${fs.readFileSync(s.file).toString('base64')}">`)
        .join('') + '</div>';
    const h = await suite.open('bubble.html', { viewport: { width: 912, height: 288 } });
    await h.page.goto('about:blank');
    await h.page.setContent(`<body style="margin:0">${row('light', '#f3f2f2')}${row('dark', '#161514')}</body>`);
    await screenshot(h.page, 'bubbles');
    await suite.release(h, false);
    assert.equal(shots.length, 14);
  });
});
