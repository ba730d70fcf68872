'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite } = require('./lib/harness');
const { ready, text, isHidden } = require('./lib/panel');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

async function inView(h, button, view) {
  await h.afterLoad(() => h.page.click(button));
  assert.equal(await isHidden(h, view), false);
}

function settingsView(options, fn) {
  return suite.run('chat.html', options, async (h) => {
    await ready(h);
    await inView(h, '#settingsBtn', 'settingsView');
    await fn(h);
  });
}

function shortcutsView(options, fn) {
  return suite.run('chat.html', options, async (h) => {
    await ready(h);
    await inView(h, '#manageBtn', 'shortcutsView');
    await fn(h);
  });
}

const radios = (h, group) => h.page.evaluate((g) => Array.from(document.querySelectorAll('#' + g + ' [role=radio]'))
  .map((b) => [b.getAttribute('aria-label') || b.textContent, b.getAttribute('aria-checked')]), group);
const chosen = async (h, group) => (await radios(h, group)).filter(([, c]) => c === 'true').map(([n]) => n);
const saved = async (h) => (await h.fake.calls('save_prefs')).map((c) => c.args);

describe('settings view', () => {
  test('each control saves its one member at once and changes the look before the answer', async () => {
    await settingsView({ hold: ['save_prefs'], settings: { appearance: '', theme: 'violet', cursorIcon: 'nib' } }, async (h) => {
      assert.deepEqual(await chosen(h, 'modes'), ['System']);
      assert.equal(await text(h, '#modeHint'), 'Follows your computer’s light or dark setting.');

      await h.page.locator('#modes [role=radio]', { hasText: 'Dark' }).click();
      assert.equal(await h.page.getAttribute('html', 'data-mode'), 'dark');
      assert.deepEqual(await chosen(h, 'modes'), ['Dark']);
      assert.equal(await text(h, '#modeHint'), 'Always dark.');

      await h.page.click('#themes [aria-label=Ocean]');
      assert.equal(await h.page.evaluate(() => document.documentElement.style.getPropertyValue('--pv-accent-solid')), '#1D4ED8');
      assert.deepEqual(await chosen(h, 'themes'), ['Ocean']);
      assert.equal(await text(h, '#themeName'), 'Ocean');

      await h.page.click('#icons [aria-label=Pen]');
      assert.deepEqual(await chosen(h, 'icons'), ['Pen']);
      assert.equal(await text(h, '#iconName'), 'Pen');
      assert.equal(await h.page.getAttribute('#iconPreview svg g.stroke', 'stroke-width'), '2.4');
      assert.equal(await h.page.getAttribute('#iconPreview svg', 'width'), '20');

      await h.page.uncheck('#showBubble');
      assert.equal(await isHidden(h, 'iconSect'), true);
      await h.page.check('#showBubble');
      assert.equal(await isHidden(h, 'iconSect'), false);

      assert.deepEqual(await saved(h), [
        { prefs: { appearance: 'dark' } },
        { prefs: { theme: 'ocean' } },
        { prefs: { cursorIcon: 'pen' } },
        { prefs: { showBubble: false } },
        { prefs: { showBubble: true } },
      ]);
      assert.equal((await h.fake.calls('get_settings')).length, 2, 'no reload after these');
    });
  });

  test('a choice made from the keyboard keeps the focus on the chosen button', async () => {
    await settingsView({}, async (h) => {
      const cases = [
        ['modes', '#modes [role=radio]:has-text("Dark")', 'Dark'],
        ['themes', '#themes [aria-label=Ocean]', 'Ocean'],
        ['icons', '#icons [aria-label=Pen]', 'Pen'],
      ];
      for (const [group, selector, name] of cases) {
        await h.page.focus(selector);
        await h.page.keyboard.press('Space');
        assert.deepEqual(await chosen(h, group), [name]);
        assert.deepEqual(await h.page.evaluate(() => [document.activeElement.parentElement.id,
          document.activeElement.getAttribute('aria-checked')]), [group, 'true'], `after ${name}`);
      }
    });
  });

  test('ids outside the tables mark the fallbacks', async () => {
    await settingsView({ settings: { appearance: 'sepia', theme: 'teal', cursorIcon: 'quill' } }, async (h) => {
      assert.deepEqual(await chosen(h, 'modes'), []);
      assert.equal(await text(h, '#modeHint'), 'Follows your computer’s light or dark setting.');
      assert.deepEqual(await chosen(h, 'themes'), ['Violet']);
      assert.equal(await text(h, '#themeName'), 'Violet');
      assert.deepEqual(await chosen(h, 'icons'), ['Nib']);
      assert.equal(await h.page.locator('#iconPreview svg path.nib').count(), 1);
      assert.equal((await radios(h, 'themes')).length, 7);
      assert.equal((await radios(h, 'icons')).length, 6);
    });
  });

  test('the page follows its mode whatever the computer prefers', async () => {
    const cases = [
      ['system', 'dark', 'rgb(22, 21, 20)'],
      ['system', 'light', 'rgb(243, 242, 242)'],
      ['light', 'dark', 'rgb(243, 242, 242)'],
      ['dark', 'light', 'rgb(22, 21, 20)'],
    ];
    for (const [appearance, colorScheme, bg] of cases) {
      await suite.run('chat.html', { colorScheme, settings: { appearance } }, async (h) => {
        await ready(h);
        assert.equal(await h.page.evaluate(() => getComputedStyle(document.querySelector('.panel')).backgroundColor), bg,
          `${appearance} on a ${colorScheme} computer`);
      });
    }
  });

  test('a language choice saves, waits, and reloads the settings', async () => {
    await settingsView({ tables: { nl: {} } }, async (h) => {
      await h.afterLoad(() => h.page.selectOption('#langSelect', 'nl'));
      const names = await h.fake.names();
      assert.deepEqual(names.slice(-3), ['save_prefs', 'get_settings', 'set_tray_labels']);
      assert.deepEqual((await saved(h)).pop(), { prefs: { language: 'nl' } });
      assert.equal(await h.page.inputValue('#langSelect'), 'nl');
      assert.equal(await h.page.getAttribute('html', 'lang'), 'nl');
    });
  });

  test('hidden applications: remove one, hide the current one', async () => {
    const settings = { hiddenApps: [{ id: 'code.exe', name: 'Code' }], currentApp: { id: 'notepad.exe', name: 'Notepad' } };
    await settingsView({ settings }, async (h) => {
      const chips = () => h.page.evaluate(() => Array.from(document.querySelectorAll('#hiddenApps li'))
        .map((li) => (li.classList.contains('add') ? 'add:' : '') + li.textContent));
      assert.deepEqual(await chips(h), ['Code', 'add:+ Hide in Notepad']);
      assert.equal(await h.page.getAttribute('#hiddenApps li button', 'aria-label'), 'Remove Code');
      assert.equal(await h.page.getAttribute('#hiddenApps li button', 'title'), 'Show the icon in Code again');

      await h.afterLoad(() => h.page.click('#hiddenApps li.add button'));
      assert.deepEqual((await h.fake.calls('set_app_hidden')).pop().args, { id: 'notepad.exe', name: 'Notepad', hidden: true });
      assert.deepEqual(await chips(h), ['Code', 'Notepad']);

      await h.afterLoad(() => h.page.click('#hiddenApps li:nth-child(2) button'));
      assert.deepEqual((await h.fake.calls('set_app_hidden')).pop().args, { id: 'notepad.exe', name: 'Notepad', hidden: false });
      assert.deepEqual(await chips(h), ['Code', 'add:+ Hide in Notepad']);
    });
    await settingsView({ settings: { hiddenApps: [], currentApp: null } }, async (h) => {
      assert.equal(await h.page.locator('#hiddenApps li').count(), 0);
    });
  });

  test('a failed hide reloads nothing', async () => {
    const settings = { currentApp: { id: 'notepad.exe', name: 'Notepad' } };
    await settingsView({ settings, fail: { set_app_hidden: 'no' } }, async (h) => {
      const loads = (await h.fake.calls('get_settings')).length;
      await h.page.click('#hiddenApps li.add button');
      await h.until(() => window.__fake.calls('set_app_hidden').length === 1);
      assert.equal((await h.fake.calls('get_settings')).length, loads);
    });
  });

  test('Manage account opens the account page with the language prefix and the service address', async () => {
    const cases = [
      [{ language: 'en' }, { accounts: true, email: 'a@b' }, 'https://penvasto.example/account/'],
      [{ language: 'de' }, { accounts: true, email: 'a@b' }, 'https://penvasto.example/de/account/'],
      [{ language: 'en' }, { accounts: true, siteUrl: 'https://other.example:8443' }, 'https://other.example:8443/account/'],
    ];
    for (const [settings, account, url] of cases) {
      await settingsView({ settings, account, tables: { de: {} } }, async (h) => {
        await h.page.click('#accountSect [data-site]');
        assert.deepEqual((await h.fake.calls('open_url')).map((c) => c.args.url), [url]);
      });
    }
  });

  test('the tip names the shortcut and the permission row stays hidden on this host', async () => {
    await settingsView({}, async (h) => {
      assert.equal(await text(h, '.tip'), 'Tip: press Ctrl + Shift + Space to open Penvasto from anywhere.');
      assert.equal(await isHidden(h, 'permRow'), true);
    });
    await settingsView({ settings: { needsPermission: true, trusted: false } }, async (h) => {
      assert.equal(await isHidden(h, 'permRow'), false);
      assert.equal(await isHidden(h, 'permOk'), true);
      await h.page.click('#permBtn');
      assert.equal((await h.fake.calls('request_permission')).length, 1);
    });
  });
});

describe('shortcut editor', () => {
  const rows = (h) => h.page.evaluate(() => Array.from(document.querySelectorAll('#scList li')).map((li) => ({
    num: li.querySelector('.num').textContent,
    label: li.querySelector('.txt b').textContent,
    editing: li.classList.contains('editing'),
    disabled: Array.from(li.querySelectorAll('.tools button')).map((b) => b.disabled),
  })));
  const lastList = async (h) => (await saved(h)).pop().prefs.shortcuts;
  const tool = (h, name) => h.page.click(`#scList button[aria-label="${name}"]`);
  const builtIn = (ids) => ids.map((i) => 's' + i);
  const entries = (ids) => ids.map((id) => ({ id, label: 'L' + id, prompt: 'P' + id }));

  test('the built-in list: count, disabled ends, and a move saves the whole list', async () => {
    await shortcutsView({}, async (h) => {
      const list = await rows(h);
      assert.equal(list.length, 7);
      assert.deepEqual(list[0], { num: '1', label: 'Fix grammar', editing: false, disabled: [true, false, false, false] });
      assert.deepEqual(list[6].disabled, [false, true, false, false]);
      assert.equal(await text(h, '#countNote'),
        '7 of 12 shortcuts. Your custom ones run on whatever text is loaded, like the built-in ones.');
      assert.equal(await isHidden(h, 'restoreDefaults'), true);
      assert.equal(await h.page.getAttribute('#scList li >> nth=0 >> .tools button >> nth=2', 'title'), 'Edit Fix grammar');

      await tool(h, 'Move Fix grammar down');
      const stored = await lastList(h);
      assert.deepEqual(stored.map((x) => x.id), ['s1', 's0', 's2', 's3', 's4', 's5', 's6']);
      assert.deepEqual(stored[1], { id: 's0', label: 'Fix grammar', prompt: 'Fix spelling, grammar and punctuation. Keep my words.' });
      assert.deepEqual((await rows(h)).map((r) => r.label).slice(0, 2), ['Improve', 'Fix grammar']);
      await tool(h, 'Move Fix grammar up');
      assert.deepEqual((await lastList(h)).map((x) => x.id), builtIn([0, 1, 2, 3, 4, 5, 6]));
    });
  });

  test('editing keeps the id and place; blank fields save nothing', async () => {
    await shortcutsView({}, async (h) => {
      await tool(h, 'Edit Longer');
      assert.equal(await text(h, '#editTitle'), 'Edit shortcut');
      assert.equal(await h.page.inputValue('#sc-name'), 'Longer');
      assert.equal(await h.page.inputValue('#sc-prompt'), 'Add a little more detail and context.');
      assert.equal((await rows(h))[3].editing, true);
      assert.equal(await isHidden(h, 'newShortcut'), true);
      assert.equal(await isHidden(h, 'ideas'), true);
      assert.equal(await h.page.evaluate(() => document.activeElement.id), 'sc-name');

      await h.page.fill('#sc-name', '   ');
      await h.page.click('#editor .save');
      assert.equal(await isHidden(h, 'editor'), false);
      assert.equal((await saved(h)).length, 0);

      await h.page.fill('#sc-name', '  Much longer ');
      await h.page.fill('#sc-prompt', 'Double the length.');
      await h.page.click('#editor .save');
      assert.equal(await isHidden(h, 'editor'), true);
      const stored = await lastList(h);
      assert.deepEqual(stored[3], { id: 's3', label: 'Much longer', prompt: 'Double the length.' });
      assert.equal(stored.length, 7);
      assert.equal(await isHidden(h, 'restoreDefaults'), true, 'an edited built-in counts as present');
    });
  });

  test('a new shortcut: ideas fill the form, Cancel saves nothing, a save adds "c" and the time', async () => {
    await shortcutsView({ clock: true }, async (h) => {
      await h.page.click('#newShortcut');
      assert.equal(await text(h, '#editTitle'), 'New shortcut');
      assert.deepEqual(await h.page.locator('#ideas').evaluate((e) => Array.from(e.children).map((c) => c.textContent)),
        ['Ideas:', 'Translate to Hindi', 'Make it polite', 'Reply', 'Bullet points']);
      await h.page.click('#ideas button:has-text("Reply")');
      assert.equal(await h.page.inputValue('#sc-name'), 'Reply');
      assert.equal(await h.page.inputValue('#sc-prompt'), 'Write a short reply to this message.');
      await h.page.click('#cancelEdit');
      assert.equal(await isHidden(h, 'editor'), true);
      assert.equal((await saved(h)).length, 0);

      await h.page.click('#newShortcut');
      assert.equal(await h.page.inputValue('#sc-name'), '');
      await h.page.locator('#sc-name').pressSequentially('A label far longer than twenty-four characters');
      assert.equal(await h.page.inputValue('#sc-name'), 'A label far longer than ');
      await h.page.fill('#sc-prompt', 'Do it.');
      const now = await h.page.evaluate(() => Date.now());
      await h.page.click('#editor .save');
      const stored = await lastList(h);
      assert.equal(stored.length, 8);
      assert.deepEqual(stored[7], { id: 'c' + now, label: 'A label far longer than', prompt: 'Do it.' });
    });
  });

  test('twelve entries hide the new row; Restore fills up to twelve', async () => {
    const ten = entries(['s0', 's1', 's3', 's4', 's6', 'c1', 'c2', 'c3', 'c4', 'c5']);
    await shortcutsView({ settings: { shortcuts: ten } }, async (h) => {
      assert.equal(await isHidden(h, 'restoreDefaults'), false);
      assert.equal(await isHidden(h, 'newShortcut'), false);
      await h.page.click('#restoreDefaults');
      const stored = await lastList(h);
      assert.deepEqual(stored.map((x) => x.id).slice(10), ['s2', 's5']);
      assert.deepEqual(stored[10], { id: 's2', label: 'Shorter', prompt: 'Say the same thing in fewer words.' });
      assert.equal(await isHidden(h, 'newShortcut'), true);
      assert.equal(await isHidden(h, 'restoreDefaults'), true);
    });
    const twelve = entries(['s0', 's1', 's2', 's3', 's4', 's6', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6']);
    await shortcutsView({ settings: { shortcuts: twelve } }, async (h) => {
      await h.page.click('#restoreDefaults');
      assert.deepEqual((await lastList(h)).map((x) => x.id), twelve.map((x) => x.id));
      assert.equal(await isHidden(h, 'restoreDefaults'), false);
      assert.equal(await isHidden(h, 'newShortcut'), true);
    });
  });

  test('the list never grows past twelve: Restore hides while a new entry is written', async () => {
    const eleven = entries(['s0', 's1', 's3', 's4', 's5', 's6', 'c1', 'c2', 'c3', 'c4', 'c5']);
    await shortcutsView({ settings: { shortcuts: eleven } }, async (h) => {
      assert.equal(await isHidden(h, 'restoreDefaults'), false);
      await h.page.click('#newShortcut');
      assert.equal(await isHidden(h, 'restoreDefaults'), true);
      await h.page.click('#cancelEdit');
      assert.equal(await isHidden(h, 'restoreDefaults'), false);

      // a reload that fills the list while the form is open: Save keeps the form and stores nothing
      await h.page.click('#newShortcut');
      await h.page.fill('#sc-name', 'Mine');
      await h.page.fill('#sc-prompt', 'Do mine.');
      await h.fake.setSettings({ shortcuts: eleven.concat(entries(['c6'])) });
      await h.afterLoad(() => h.fake.emit('trust-changed'));
      await h.page.click('#editor .save');
      assert.equal((await saved(h)).length, 0);
      assert.equal(await isHidden(h, 'editor'), false);
      assert.equal(await h.page.inputValue('#sc-name'), 'Mine');
      assert.equal(await text(h, '#countNote'),
        '12 of 12 shortcuts. Your custom ones run on whatever text is loaded, like the built-in ones.');
    });
  });

  test('moves and deletes from the keyboard keep the focus on the row', async () => {
    await shortcutsView({ settings: { shortcuts: entries(['a', 'b', 'c']) } }, async (h) => {
      const focused = () => h.page.evaluate(() => document.activeElement.getAttribute('aria-label'));
      const press = async (name) => {
        await h.page.focus(`#scList button[aria-label="${name}"]`);
        await h.page.keyboard.press('Enter');
      };
      await press('Move La down');
      assert.deepEqual((await rows(h)).map((r) => r.label), ['Lb', 'La', 'Lc']);
      assert.equal(await focused(), 'Move La down');
      await h.page.keyboard.press('Enter');
      assert.equal(await focused(), 'Move La up', 'on the last row its up arrow takes over');
      await h.page.keyboard.press('Enter');
      await h.page.keyboard.press('Enter');
      assert.deepEqual((await rows(h)).map((r) => r.label), ['La', 'Lb', 'Lc']);
      assert.equal(await focused(), 'Move La down');

      await press('Delete Lb');
      assert.equal(await focused(), 'Delete Lc', 'the row that takes its place');
      await h.page.keyboard.press('Enter');
      assert.equal(await focused(), 'Delete La');
      await h.page.keyboard.press('Enter');
      assert.equal(await h.page.evaluate(() => document.activeElement.id), 'newShortcut');
    });
  });

  test('deleting every entry stores an empty list: no chips, 0 of 12, Restore shown', async () => {
    await shortcutsView({ settings: { shortcuts: entries(['s0', 'c1']) } }, async (h) => {
      await tool(h, 'Edit Lc1');
      await tool(h, 'Delete Lc1');
      assert.equal(await isHidden(h, 'editor'), true, 'deleting the edited entry closes the editor');
      await tool(h, 'Delete Ls0');
      assert.deepEqual(await lastList(h), []);
      assert.equal(await text(h, '#countNote'),
        '0 of 12 shortcuts. Your custom ones run on whatever text is loaded, like the built-in ones.');
      assert.equal(await isHidden(h, 'restoreDefaults'), false);
      await h.afterLoad(() => h.page.click('#doneShortcuts'));
      assert.equal(await h.page.locator('.chip').count(), 0);
    });
  });

  test('built-in texts follow the language until the list is first stored', async () => {
    const de = { 'shortcut.s1.label': 'Verbessern' };
    await shortcutsView({ tables: { de } }, async (h) => {
      await h.fake.setSettings({ language: 'de' });
      await inView(h, '#doneShortcuts', 'mainView');
      assert.equal(await text(h, '.chip:nth-child(2)'), 'Verbessern');
      await inView(h, '#manageBtn', 'shortcutsView');
      await tool(h, 'Move Verbessern up');
      await h.fake.setSettings({ language: 'en' });
      await inView(h, '#doneShortcuts', 'mainView');
      assert.equal(await text(h, '.chip:nth-child(1)'), 'Verbessern');
      assert.equal(await h.page.getAttribute('html', 'lang'), 'en');
    });
  });
});
