'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, screenshot } = require('./lib/harness');
const { pagePolicy, scriptHashes } = require('./lib/server');
const { ready, shownViews, text, isHidden, openAssistant } = require('./lib/panel');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());
const panel = (options, fn) => suite.run('chat.html', options, fn);

const SIGNED_OUT = { error: { code: 'signed_out', message: 'Please sign in.' } };
const TRAY_EN = {
  open: 'Open Penvasto', toggle: 'Show icon at text cursor', settings: 'Settings…', welcome: 'How to use Penvasto',
  quit: 'Quit Penvasto', permissionMissing: '⚠️ Allow Penvasto to see where you type…', permissionOk: '✓ Penvasto is ready',
  updateIdle: 'Check for Updates…', updateChecking: 'Checking for updates…', updateReady: 'Restart to Update to {version}',
  updateUpToDate: 'Penvasto is up to date', updateFailed: 'Update failed — try again later',
  updateCheckFailed: "Couldn't check for updates",
};

describe('policy', () => {
  test('the page is served under the production policy, and a violation fails the test', async () => {
    const h = await suite.open('chat.html');
    const response = await h.page.reload();
    assert.equal(response.headers()['content-security-policy'], pagePolicy(scriptHashes(), null));
    await ready(h);
    assert.deepEqual(h.problems, []);
    // A script the policy does not know is refused and reported.
    await h.page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.ran = true';
      document.body.append(s);
    });
    await h.until(() => true);
    assert.equal(await h.page.evaluate(() => window.ran), undefined);
    assert.ok(h.problems.some((p) => p.includes('policy violation: script-src')), h.problems.join('\n'));
    await suite.release(h, false);
  });
});

describe('loading', () => {
  test('settings, then the tray texts, then the account; the main view shows with its hints', async () => {
    await panel({}, async (h) => {
      await ready(h);
      assert.deepEqual(await h.fake.names(), ['get_settings', 'set_tray_labels', 'get_account']);
      const [labels] = await h.fake.calls('set_tray_labels');
      assert.deepEqual(labels.args.labels, TRAY_EN);
      assert.deepEqual(Object.keys(labels.args.labels), Object.keys(TRAY_EN));
      assert.deepEqual(await shownViews(h), ['mainView']);
      assert.equal(await text(h, '#emptyHint'), 'Press Ctrl + Shift + Space from any app to open Penvasto with your text loaded.');
      assert.equal(await text(h, '#limitHint'),
        'Penvasto works with up to 20,000 characters (about 3,000 words) at a time, in any language.');
      assert.equal(await h.page.getAttribute('html', 'data-mode'), 'system');
      // hidden wins over the display rules of the classes
      assert.deepEqual(await h.page.evaluate(() => ['strip', 'editor', 'askCount', 'stopIcon']
        .map((id) => getComputedStyle(document.getElementById(id)).display)), ['none', 'none', 'none', 'none']);
    });
  });

  test('before the settings arrive the markup shows the main view in English', async () => {
    await panel({ hold: ['get_settings'] }, async (h) => {
      await h.until(() => window.__fake.heldCount('get_settings') === 1);
      assert.deepEqual(await shownViews(h), ['mainView']);
      assert.equal(await text(h, '.source .lbl'), 'Your text');
      assert.equal(await h.page.getAttribute('#ask', 'placeholder'), 'Ask Penvasto to rewrite, explain, translate…');
    });
  });
});

describe('sign-in gate', () => {
  test('a signed-out account replaces only the main view', async () => {
    await panel({ account: SIGNED_OUT }, async (h) => {
      await ready(h);
      assert.deepEqual(await shownViews(h), ['signedOutView']);
      await h.page.click('#settingsBtn');
      await h.until(() => !document.getElementById('settingsView').hidden);
      assert.equal(await h.page.getAttribute('#settingsBtn', 'aria-pressed'), 'true');
      assert.equal(await isHidden(h, 'accountSect'), false);
      assert.equal(await text(h, '#accountBadge'), 'Signed out');
      assert.equal(await text(h, '#accountDetail'), 'Sign in to use Penvasto');
      assert.equal(await text(h, '#signOutBtn'), 'Sign in');
      await h.page.click('#signOutBtn');
      await h.until(() => !document.getElementById('signedOutView').hidden);
      assert.deepEqual(await shownViews(h), ['signedOutView']);
      assert.equal((await h.fake.calls('sign_out')).length, 0);
    });
  });

  test('without accounts the main view always shows and no account section', async () => {
    for (const account of [{}, { accounts: false, email: 'x@y' }]) {
      await panel({ account }, async (h) => {
        await ready(h);
        assert.deepEqual(await shownViews(h), ['mainView']);
        await h.page.click('#settingsBtn');
        await h.until(() => !document.getElementById('settingsView').hidden);
        assert.equal(await isHidden(h, 'accountSect'), true);
      });
    }
  });

  test('sign in, wait with the dots, cancel', async () => {
    await panel({ account: SIGNED_OUT, clock: true, hold: ['start_sign_in'] }, async (h) => {
      await ready(h);
      await h.page.click('#signInBtn');
      assert.equal(await h.page.getAttribute('#signInBtn', 'aria-busy'), 'true');
      assert.deepEqual((await h.fake.calls('start_sign_in'))[0].args, { lang: 'en' });
      await h.fake.resolve('start_sign_in');
      await h.until(() => !document.getElementById('waitingView').hidden);
      assert.equal(await h.page.getAttribute('#signInBtn', 'aria-busy'), null);
      assert.equal(await text(h, '#waitText'), 'We opened penvasto.example in your browser. Penvasto will continue here by itself.');
      const dots = () => h.page.evaluate(() => Array.from(document.querySelectorAll('#waitDots span'))
        .filter((s) => s.classList.contains('on')).length);
      const seen = [await dots()];
      for (let i = 0; i < 4; i++) {
        await h.page.clock.runFor(450);
        seen.push(await dots());
      }
      assert.deepEqual(seen, [1, 2, 3, 1, 2]);
      await h.page.click('#cancelSignInBtn');
      assert.equal((await h.fake.calls('cancel_sign_in')).length, 1);
      assert.deepEqual(await shownViews(h), ['signedOutView']);
      await h.page.clock.runFor(2000);
      assert.equal(await dots(), 2, 'the dots stop with the waiting view');
    });
  });

  test('a completed link ends the wait; an expired one shows the too-long text', async () => {
    await panel({ account: SIGNED_OUT }, async (h) => {
      await ready(h);
      await h.page.click('#signInBtn');
      await h.until(() => !document.getElementById('waitingView').hidden);
      await h.fake.emit('sign-in-failed', null);
      assert.deepEqual(await shownViews(h), ['signedOutView']);
      assert.equal(await text(h, '#signInError'), 'Sign-in took too long. Please try again.');
      assert.equal(await isHidden(h, 'signInError'), false);

      await h.page.click('#signInBtn');
      await h.until(() => !document.getElementById('waitingView').hidden);
      assert.equal(await isHidden(h, 'signInError'), true);
      await h.fake.setAccount({ accounts: true, email: 'ana@example.org' });
      await h.fake.emit('account-changed', null);
      await h.until(() => !document.getElementById('mainView').hidden);
      assert.deepEqual(await shownViews(h), ['mainView']);
    });
  });

  test('a failing sign-in shows the error text of its code, its message, or the trouble text', async () => {
    const cases = [
      [{ code: 'busy', message: 'ignored' }, "You're writing a lot! Please wait a few minutes and try again."],
      [{ code: 'teapot', message: 'The service is <b>brewing</b>.' }, 'The service is <b>brewing</b>.'],
      [{ code: '', message: '' }, 'Penvasto is having trouble right now. Please try again in a moment.'],
      ['a plain text', 'Penvasto is having trouble right now. Please try again in a moment.'],
    ];
    await panel({ account: SIGNED_OUT }, async (h) => {
      await ready(h);
      for (const [error, want] of cases) {
        await h.fake.setFail('start_sign_in', error);
        await h.page.click('#signInBtn');
        await h.until(() => !document.getElementById('signInError').hidden);
        assert.equal(await text(h, '#signInError'), want);
        assert.equal(await h.page.locator('#signInError b').count(), 0);
        assert.deepEqual(await shownViews(h), ['signedOutView']);
      }
    });
  });

  test('a failing reopen keeps the waiting view; its error waits on the signed-out view', async () => {
    await panel({ account: SIGNED_OUT }, async (h) => {
      await ready(h);
      await h.page.click('#signInBtn');
      await h.until(() => !document.getElementById('waitingView').hidden);
      await h.fake.setFail('start_sign_in', { code: 'offline', message: '' });
      await h.page.click('#reopenBtn');
      await h.until(() => window.__fake.calls('start_sign_in').length === 2);
      assert.deepEqual(await shownViews(h), ['waitingView']);
      await h.page.click('#cancelSignInBtn');
      assert.equal(await text(h, '#signInError'),
        "Penvasto can't connect right now. Check your internet connection and try again.");
    });
  });

  test('signing out reads the account again and shows the gate', async () => {
    await panel({ account: { accounts: true, email: 'ana@example.org' } }, async (h) => {
      await ready(h);
      await h.page.click('#settingsBtn');
      await h.until(() => !document.getElementById('settingsView').hidden);
      assert.equal(await text(h, '#accountDetail'), 'ana@example.org');
      assert.equal(await text(h, '#accountBadge'), '');
      assert.equal(await text(h, '#signOutBtn'), 'Sign out');
      await h.fake.setAccount(SIGNED_OUT);
      await h.page.click('#signOutBtn');
      await h.until(() => !document.getElementById('signedOutView').hidden);
      assert.deepEqual((await h.fake.names()).slice(-2), ['sign_out', 'get_account']);
    });
  });
});

describe('account checks', () => {
  test('openings within 60000 ms check once; later ones and show-view check again', async () => {
    await panel({ clock: true }, async (h) => {
      await ready(h);
      const checks = async () => (await h.fake.calls('get_account')).length;
      assert.equal(await checks(), 1);
      await h.page.clock.fastForward(30000);
      await openAssistant(h, { text: 'a' });
      assert.equal(await checks(), 1);
      await h.page.clock.fastForward(30001);
      await openAssistant(h, { text: 'b' });
      assert.equal(await checks(), 2);
      await h.fake.emit('show-view', 'settings');
      assert.equal(await checks(), 3);
      await h.until(() => !document.getElementById('settingsView').hidden);
    });
  });

  test('a first check that fails another way leaves the main view and checks at the next opening', async () => {
    await panel({ account: { error: { code: 'upstream', message: 'x' } } }, async (h) => {
      await ready(h);
      assert.deepEqual(await shownViews(h), ['mainView']);
      await openAssistant(h, { text: 'a' });
      assert.equal((await h.fake.calls('get_account')).length, 2);
    });
  });
});

describe('offline strip', () => {
  test('a page loaded offline starts with the strip; Try again that succeeds removes it', async () => {
    await panel({ onLine: false }, async (h) => {
      await ready(h);
      await h.fake.setFail('get_account', { code: 'offline', message: '' });
      // the first check succeeded, so put the page offline again the way the browser does
      await h.page.evaluate(() => window.dispatchEvent(new Event('offline')));
      await openAssistant(h, { text: 'Hello' });
      assert.equal(await isHidden(h, 'strip'), false);
      assert.equal(await text(h, '#stripText'), "You're offline. Penvasto needs internet to help.");
      assert.equal(await text(h, '#stripLinkText'), 'Try again');
      assert.equal(await h.page.evaluate(() => document.getElementById('strip').classList.contains('dark')), true);
      assert.equal(await h.page.locator('.chip:enabled').count(), 0);
      await h.page.click('#stripLink');
      await h.until(() => window.__fake.calls('get_account').length >= 2);
      assert.equal(await isHidden(h, 'strip'), false, 'a failed check keeps the strip');
      await h.fake.setFail('get_account', undefined);
      await h.page.evaluate(() => window.dispatchEvent(new Event('online')));
      await h.until(() => document.getElementById('strip').hidden);
      assert.equal(await h.page.locator('.chip:enabled').count(), 7);
    });
  });

  test('in the smallest window, offline and over the limit, a version still shows whole', async () => {
    for (const language of ['de', 'fi']) {
      await panel({ viewport: { width: 360, height: 480 }, settings: { language } }, async (h) => {
        await ready(h);
        await openAssistant(h, { text: 'Hi', mode: 'all' });
        await h.page.locator('.chip').first().click();
        await h.fake.send({ type: 'delta', text: 'A short answer' });
        await h.fake.resolve('chat');
        await h.until(() => !!document.querySelector('.turn .bar'));
        await h.page.fill('#source', 'x'.repeat(20050));
        await h.page.evaluate(() => window.dispatchEvent(new Event('offline')));
        assert.equal(await isHidden(h, 'strip'), false);
        assert.equal(await isHidden(h, 'srcNote'), false);
        await screenshot(h.page, `small-offline-over-limit-${language}`);
        const box = await h.page.evaluate(() => {
          const thread = document.getElementById('thread');
          thread.scrollTop = 0;
          const t = thread.getBoundingClientRect();
          const bar = thread.querySelector('.turn .bar').getBoundingClientRect();
          const source = document.querySelector('.source');
          return { top: t.top, bottom: t.bottom, barBottom: bar.bottom, sourceScrolls: source.scrollHeight > source.clientHeight };
        });
        assert.ok(box.barBottom <= box.bottom, `${language}: the version and its action bar fit (${JSON.stringify(box)})`);
        assert.ok(box.sourceScrolls, `${language}: Your text scrolls instead`);
      });
    }
  });

  test('the strip shows from the start when the browser reports no connection', async () => {
    await panel({ onLine: false, hold: ['get_account'] }, async (h) => {
      await h.until(() => window.__fake.heldCount('get_account') === 1);
      assert.equal(await isHidden(h, 'strip'), false);
      await h.fake.resolve('get_account', { accounts: false });
      await h.until(() => document.getElementById('strip').hidden);
    });
  });

  test('a permission strip in the light style asks for access', async () => {
    await panel({ settings: { needsPermission: true, trusted: false } }, async (h) => {
      await ready(h);
      assert.equal(await text(h, '#stripText'), "Penvasto can't see where you type yet.");
      assert.equal(await h.page.evaluate(() => document.getElementById('strip').classList.contains('dark')), false);
      await h.page.click('#stripLink');
      assert.equal((await h.fake.calls('request_permission')).length, 1);
    });
  });
});

describe('welcome, close and Escape', () => {
  test('the welcome view numbers its steps by the permission step', async () => {
    const cases = [
      [{ needsPermission: false, trusted: true }, true, ['01', '02']],
      [{ needsPermission: true, trusted: false }, false, ['02', '03']],
    ];
    for (const [settings, stepHidden, numbers] of cases) {
      await panel({ settings }, async (h) => {
        await ready(h);
        await h.fake.emit('show-view', 'welcome');
        await h.until(() => !document.getElementById('welcomeView').hidden);
        assert.equal(await isHidden(h, 'stepPermission'), stepHidden);
        assert.deepEqual([await text(h, '#numClick'), await text(h, '#numPick')], numbers);
        assert.equal(await text(h, '#welcomeView kbd[data-shortcut]'), 'Ctrl + Shift + Space');
        if (!stepHidden) {
          await h.page.click('#allowBtn');
          assert.equal((await h.fake.calls('request_permission')).length, 1);
        }
      });
    }
  });

  test('Escape on the welcome view finishes onboarding; elsewhere it hides and goes back to main', async () => {
    await panel({}, async (h) => {
      await ready(h);
      await h.fake.emit('show-view', 'welcome');
      await h.until(() => !document.getElementById('welcomeView').hidden);
      await h.page.keyboard.press('Escape');
      assert.deepEqual((await h.fake.names()).slice(-1), ['finish_onboarding']);

      await h.fake.emit('show-view', 'settings');
      await h.until(() => !document.getElementById('settingsView').hidden);
      await h.page.focus('#langSelect');
      await h.page.keyboard.press('Escape');
      assert.deepEqual((await h.fake.names()).slice(-1), ['hide_chat']);
      // the next bringing forward shows the main view
      await h.fake.emit('account-changed', null);
      await h.until(() => !document.getElementById('mainView').hidden);

      await h.page.click('#closeBtn');
      assert.deepEqual((await h.fake.names()).slice(-1), ['hide_chat']);
    });
  });

  test('Start writing finishes onboarding', async () => {
    await panel({}, async (h) => {
      await ready(h);
      await h.fake.emit('show-view', 'welcome');
      await h.until(() => !document.getElementById('welcomeView').hidden);
      await h.page.click('#startBtn');
      assert.deepEqual((await h.fake.names()).slice(-1), ['finish_onboarding']);
    });
  });

  test('closing while an answer streams stops it first', async () => {
    await panel({}, async (h) => {
      await ready(h);
      await openAssistant(h, { text: 'Hi' });
      await h.page.locator('.chip').first().click();
      await h.page.keyboard.press('Escape');
      assert.deepEqual((await h.fake.names()).slice(-2), ['stop_chat', 'hide_chat']);
      await h.fake.resolve('chat');
    });
  });

  test('the header buttons switch views and Back, Save and Done return to main', async () => {
    await panel({}, async (h) => {
      await ready(h);
      const go = async (selector, view) => {
        await h.page.click(selector);
        await h.until((v) => !document.getElementById(v).hidden, view);
      };
      await go('#settingsBtn', 'settingsView');
      await go('#settingsBtn', 'mainView');
      assert.equal(await h.page.getAttribute('#settingsBtn', 'aria-pressed'), 'false');
      await go('#settingsBtn', 'settingsView');
      await go('#backBtn', 'mainView');
      await go('#settingsBtn', 'settingsView');
      await go('#saveBtn', 'mainView');
      await go('#manageBtn', 'shortcutsView');
      await go('#doneShortcuts', 'mainView');
      await h.until(() => document.activeElement === document.getElementById('ask'));
    });
  });
});

describe('languages', () => {
  const DE = {
    'common.save': 'Sichern',
    'head.settings': 'Einstellungen',
    'tray.open': 'Penvasto öffnen',
    'shortcut.s0.label': 'Grammatik',
  };
  const AR = { 'head.settings': 'الإعدادات' };

  test('a new language re-sends the tray texts and re-renders the panel; the same one does not', async () => {
    await panel({ tables: { de: DE } }, async (h) => {
      await ready(h);
      await h.page.click('#settingsBtn');
      await h.until(() => !document.getElementById('settingsView').hidden);
      await h.page.selectOption('#langSelect', 'de');
      await h.until(() => window.__fake.calls('set_tray_labels').length === 2);
      const calls = await h.fake.calls();
      const i = calls.findIndex((c) => c.name === 'save_prefs');
      assert.deepEqual(calls[i].args, { prefs: { language: 'de' } });
      assert.equal(calls[i + 1].name, 'get_settings');
      const labels = calls.filter((c) => c.name === 'set_tray_labels')[1].args.labels;
      assert.equal(labels.open, 'Penvasto öffnen');
      assert.equal(labels.quit, 'Quit Penvasto');
      assert.equal(await text(h, '#settingsView .page-head h2'), 'Einstellungen');
      assert.equal(await h.page.getAttribute('html', 'lang'), 'de');
      await h.page.click('#saveBtn');
      await h.until(() => !document.getElementById('mainView').hidden);
      assert.equal((await h.fake.calls('set_tray_labels')).length, 2);
      assert.equal(await text(h, '.chip'), 'Grammatik');
    });
  });

  test('right-to-left languages mirror the onward arrows', async () => {
    await panel({ settings: { language: 'ar' }, tables: { ar: AR } }, async (h) => {
      await ready(h);
      assert.equal(await h.page.getAttribute('html', 'dir'), 'rtl');
      // read with the hidden containers shown for a moment: a box that is not drawn has no transform
      const flipped = (sel) => h.page.evaluate((s) => {
        const node = document.querySelector(s);
        const hidden = [];
        for (let e = node; e; e = e.parentElement) if (e.hidden) { hidden.push(e); e.hidden = false; }
        const transform = getComputedStyle(node).transform;
        for (const e of hidden) e.hidden = true;
        return transform;
      }, sel);
      assert.equal(await flipped('#sendIcon'), 'matrix(-1, 0, 0, 1, 0, 0)');
      assert.equal(await flipped('#stripLink .arrow'), 'matrix(-1, 0, 0, 1, 0, 0)');
      assert.equal(await flipped('#signInBtn .arrow'), 'matrix(-1, 0, 0, 1, 0, 0)');
    });
  });

  test('a language whose table is missing shows English', async () => {
    await panel({ settings: { language: 'fi' }, missingTables: ['fi'], allowConsole: [/404/] }, async (h) => {
      await ready(h);
      assert.equal(await h.page.getAttribute('html', 'lang'), 'fi');
      assert.equal(await text(h, '.source .lbl'), 'Your text');
      assert.equal(await h.page.getAttribute('html', 'dir'), 'ltr');
    });
  });

  test('the language menu lists Automatic and the 50 languages', async () => {
    await panel({ settings: { language: '' }, languages: ['de-CH', 'en'],
      tables: { 'de-CH': { 'settings.languageAuto': 'Automatisch ({language})' } } }, async (h) => {
      await ready(h);
      await h.page.click('#settingsBtn');
      await h.until(() => !document.getElementById('settingsView').hidden);
      const options = await h.page.evaluate(() => Array.from(document.querySelectorAll('#langSelect option'))
        .map((o) => [o.value, o.textContent, o.lang]));
      assert.equal(options.length, 51);
      assert.deepEqual(options[0], ['', 'Automatisch (Deutsch (Schweiz))', '']);
      assert.deepEqual(options[1], ['en', 'English (US)', 'en']);
      assert.deepEqual(options[40], ['ar', 'العربية', 'ar']);
      assert.equal(await h.page.inputValue('#langSelect'), '');
      assert.equal(await h.page.getAttribute('html', 'lang'), 'de-CH');
    });
  });

  test('a stored language the page has no table for selects Automatic, as the texts follow the computer', async () => {
    const cases = [
      // stored, menu value, page language
      ['DE', '', 'fr'],
      ['xx-YY', '', 'fr'],
      ['de', 'de', 'de'],
    ];
    for (const [language, menu, lang] of cases) {
      await panel({ settings: { language }, languages: ['fr'], tables: { fr: {}, de: {} } }, async (h) => {
        await ready(h);
        await h.page.click('#settingsBtn');
        await h.until(() => !document.getElementById('settingsView').hidden);
        assert.equal(await h.page.inputValue('#langSelect'), menu, `stored ${language}`);
        assert.equal(await h.page.evaluate(() => document.getElementById('langSelect').selectedIndex >= 0), true);
        assert.equal(await h.page.getAttribute('html', 'lang'), lang);
      });
    }
  });
});

describe('host texts enter as text', () => {
  test('markup in answers, messages, names and the e-mail address is shown, never run', async () => {
    const evil = '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>';
    await panel({
      account: { accounts: true, email: evil },
      settings: {
        hiddenApps: [{ id: 'a.exe', name: evil }],
        currentApp: { id: 'b.exe', name: evil },
        shortcuts: [{ id: 'c1', label: evil, prompt: evil }],
      },
    }, async (h) => {
      await ready(h);
      await openAssistant(h, { text: evil, canReplace: true, mode: 'all' });
      assert.equal(await h.page.inputValue('#source'), evil);
      assert.equal(await text(h, '.chip'), evil);
      await h.page.click('.chip');
      await h.fake.send({ type: 'delta', text: evil });
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.bar'));
      assert.equal(await text(h, '.turn .out'), evil);
      await h.page.fill('#ask', evil);
      await h.page.press('#ask', 'Enter');
      await h.fake.reject('chat', { code: 'nope', message: evil });
      await h.until(() => !!document.querySelector('.turn.err'));
      assert.equal(await text(h, '.turn.err .out'), evil);
      await h.page.click('#settingsBtn');
      await h.until(() => !document.getElementById('settingsView').hidden);
      assert.equal(await text(h, '#accountDetail'), evil);
      assert.equal(await text(h, '#hiddenApps li span'), evil);
      assert.equal(await text(h, '#hiddenApps li.add button'), '+ Hide in ' + evil);
      await h.page.click('#settingsBtn');
      await h.page.click('#manageBtn');
      await h.until(() => !document.getElementById('shortcutsView').hidden);
      assert.equal(await text(h, '#scList .txt b'), evil);
      assert.equal(await h.page.locator('img, script:not([src])').count(), 0);
      assert.equal(await h.page.evaluate(() => window.pwned), undefined);
    });
  });
});
