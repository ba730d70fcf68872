'use strict';
// The panel with no network, in every theme, in every language and by keyboard alone.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSuite } = require('./lib/harness');
const { ready, openAssistant } = require('./lib/panel');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());
const panel = (options, fn) => suite.run('chat.html', options, fn);

const SIGNED_OUT = { error: { code: 'signed_out', message: 'Please sign in.' } };
const CODES = fs.readdirSync(path.join(__dirname, '..', '..', 'ui', 'locales')).map((f) => f.replace(/\.json$/, '')).sort();

// A version with its action bar, ready to be replaced.
async function answered(h, count = 1) {
  await openAssistant(h, { text: 'Hello world', canReplace: true, mode: 'all' });
  for (let i = 0; i < count; i++) {
    await h.page.locator('.chip').nth(i).click();
    await h.fake.send({ type: 'delta', text: 'Better text ' + i });
    await h.fake.resolve('chat');
    await h.until((n) => document.querySelectorAll('.turn .bar').length === 1
      && document.querySelectorAll('.turn').length === n, i + 1);
  }
}

const activeId = (h) => h.page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label')
  || document.activeElement.tagName);

describe('typeface', () => {
  test('Archivo comes from the program itself: nothing leaves the machine and the page draws in it', async () => {
    await panel({}, async (h) => {
      await ready(h);
      const font = await h.page.evaluate(async () => {
        await document.fonts.ready;
        return {
          stack: getComputedStyle(document.body).fontFamily,
          loaded: document.fonts.check('800 16px Archivo') && document.fonts.check('400 16px Archivo'),
          faces: Array.from(document.fonts).filter((f) => f.family.replace(/"/g, '') === 'Archivo' && f.status === 'loaded').length,
        };
      });
      assert.equal(font.stack, 'Archivo, system-ui, sans-serif');
      assert.ok(font.loaded && font.faces >= 1, JSON.stringify(font));
      assert.ok(suite.server.served.includes('/fonts/archivo-latin.woff2'), suite.server.served.join(' '));
      // the harness fails the test on any request that leaves the machine
    });
  });
});

// Relative luminance and contrast ratio of two 'rgb(…)' colours.
function contrastInPage() {
  window.__contrast = (a, b) => {
    const lum = (c) => {
      const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  window.__resolve = (value) => {
    const probe = document.createElement('i');
    probe.style.color = value;
    document.body.append(probe);
    const out = getComputedStyle(probe).color;
    probe.remove();
    return out;
  };
}

describe('focus indicator', () => {
  test('the main buttons show a focus ring that stands out from their fill and from the page in every theme', async () => {
    await panel({}, async (h) => {
      await ready(h);
      await answered(h);
      await h.page.evaluate(contrastInPage);
      const failures = [];
      // Send and Replace in the main view; Done and Save stand for every footer button in the theme colour.
      const stops = [['main', ['#sendBtn', '.bar .replace']], ['shortcuts', ['#doneShortcuts']], ['settings', ['#saveBtn']]];
      for (const [view, selectors] of stops) {
        if (view === 'shortcuts') await h.page.click('#manageBtn');
        if (view === 'settings') await h.page.click('#settingsBtn');
        await h.until((id) => !document.getElementById(id).hidden, view + 'View');
        await h.page.keyboard.press('Shift'); // keyboard use: focus() now shows the ring
        for (const mode of ['light', 'dark']) {
          for (const theme of await h.page.evaluate(() => PENVASTO.THEMES.map((t) => t.id))) {
            for (const selector of selectors) {
              const r = await h.page.evaluate(([sel, m, id]) => {
                PENVASTO.apply({ appearance: m, theme: id });
                const b = document.querySelector(sel);
                b.focus();
                const s = getComputedStyle(b);
                const ring = [];
                if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) ring.push(s.outlineColor);
                for (const c of s.boxShadow.match(/rgba?\([^)]*\)/g) || []) ring.push(c);
                const th = PENVASTO.theme(id);
                const fill = (th.fill.match(/#[0-9a-f]{6}/gi) || [th.fill]).map(window.__resolve);
                const page = window.__resolve('var(--color-bg)');
                const best = (against) => Math.max(0, ...ring.map((c) => Math.min(...against.map((f) => window.__contrast(c, f)))));
                return { visible: b.matches(':focus-visible'), fill: best(fill), page: best([page]), ring };
              }, [selector, mode, theme]);
              if (!r.visible || r.fill < 3 || r.page < 3) failures.push(`${theme} ${mode} ${selector}: ${JSON.stringify(r)}`);
            }
          }
        }
      }
      assert.deepEqual(failures, []);
    });
  });

  test('a focused version keeps its ring clear of the selection tag', async () => {
    await panel({}, async (h) => {
      await ready(h);
      await answered(h, 2);
      await h.page.focus('#source');
      await h.page.keyboard.press('Shift');
      const gap = await h.page.evaluate(() => {
        const pick = document.querySelector('.turn.sel .pick');
        pick.focus();
        const s = getComputedStyle(pick);
        const p = pick.getBoundingClientRect();
        const tag = pick.querySelector('.vtag').getBoundingClientRect();
        // the inner edge of the outline
        const inner = p.right + parseFloat(s.outlineOffset);
        return inner - tag.right;
      });
      assert.ok(gap >= 2, 'tag to ring: ' + gap + ' px');
    });
  });
});

describe('every language at 440 px', () => {
  test('chips, the action bar and its key hint fit the main view in all tables; right to left keeps Ctrl+↵', async () => {
    await panel({}, async (h) => {
      await ready(h);
      await answered(h);
      const faults = [];
      for (const code of CODES) {
        await h.fake.setSettings({ language: code });
        await h.afterLoad(() => h.fake.emit('trust-changed', null));
        await h.until((c) => document.documentElement.lang === c && !!document.querySelector('.bar'), code);
        const m = await h.page.evaluate(() => {
          const rect = (e) => e.getBoundingClientRect();
          const chips = document.getElementById('chips');
          const bar = document.querySelector('.bar');
          const replace = bar.querySelector('.replace');
          const k = bar.querySelector('.k');
          const range = document.createRange();
          const charX = (i) => {
            range.setStart(k.firstChild, i);
            range.setEnd(k.firstChild, i + 1);
            return range.getBoundingClientRect().left;
          };
          const last = k.textContent.length - 1;
          const lineHeight = (b) => Math.round(rect(b).height);
          return {
            chipsHidden: chips.scrollHeight - chips.clientHeight > 1,
            barOverflow: bar.scrollWidth - bar.clientWidth,
            replaceOverflow: replace.scrollWidth - replace.clientWidth,
            hintOutside: rect(k).right > rect(replace).right - 1 || rect(k).left < rect(replace).left + 1,
            hintReversed: charX(0) > charX(last),
            wrapped: Array.from(bar.querySelectorAll('button')).some((b) => lineHeight(b) !== lineHeight(replace)),
            askEllipsis: getComputedStyle(document.getElementById('ask')).textOverflow,
          };
        });
        const bad = [];
        if (m.chipsHidden) bad.push('a chip is out of view');
        if (m.barOverflow > 0 || m.replaceOverflow > 0) bad.push('the bar overflows');
        if (m.hintOutside) bad.push('the key hint is cut');
        if (m.hintReversed) bad.push('the key hint reads backwards');
        if (m.wrapped) bad.push('a bar button wraps');
        if (m.askEllipsis !== 'ellipsis') bad.push('the Ask placeholder is cut without an ellipsis');
        if (bad.length) faults.push(code + ': ' + bad.join(', '));
      }
      assert.deepEqual(faults, []);
    });
  });

  test('in Arabic an empty field starts on the right until something left-to-right is typed', async () => {
    await panel({ settings: { language: 'ar' } }, async (h) => {
      await ready(h);
      await h.page.click('#manageBtn');
      await h.page.click('#newShortcut');
      const dir = () => h.page.evaluate(() => ['sc-name', 'sc-prompt', 'ask', 'source']
        .map((id) => getComputedStyle(document.getElementById(id)).direction));
      assert.deepEqual(await dir(), ['rtl', 'rtl', 'rtl', 'rtl']);
      await h.page.fill('#sc-name', 'Hindi');
      await h.page.fill('#sc-prompt', 'مرحبا');
      assert.deepEqual(await dir(), ['ltr', 'rtl', 'rtl', 'rtl']);
    });
  });

  test('Arabic numbers use the digits of the table\'s own text, whatever the engine\'s default', async () => {
    // An engine whose data gives Arabic-Indic digits for "ar", as the desktop one does.
    const tab = await suite.open('chat.html', { settings: { language: 'ar' }, viewport: { width: 440, height: 640 } });
    try {
      await tab.page.addInitScript(() => {
        const Real = Intl.NumberFormat;
        Intl.NumberFormat = function (locale, options) {
          const o = Object.assign({}, options);
          if (!o.numberingSystem && !/-u-.*nu-/.test(String(locale))) o.numberingSystem = 'arab';
          return new Real(locale, o);
        };
      });
      await tab.page.reload();
      await ready(tab);
      await tab.until(() => document.documentElement.lang === 'ar' && /\d|[٠-٩]/.test(document.getElementById('limitHint').textContent));
      const hint = await tab.page.evaluate(() => document.getElementById('limitHint').textContent);
      assert.match(hint, /20,000/);
      assert.doesNotMatch(hint, /[٠-٩۰-۹]/);
      await suite.finish(tab);
    } catch (e) {
      await suite.release(tab, false);
      throw e;
    }
  });
});

describe('keyboard only', () => {
  test('the focus moves on when Sign in, Save shortcut, Cancel and Restore take their button away', async () => {
    await panel({ account: SIGNED_OUT }, async (h) => {
      await ready(h);
      await h.until(() => !document.getElementById('signedOutView').hidden);
      await h.page.focus('#signInBtn');
      await h.page.keyboard.press('Enter');
      await h.until(() => !document.getElementById('waitingView').hidden);
      assert.equal(await activeId(h), 'reopenBtn');
    });
    const two = [{ id: 's0', label: 'Fix', prompt: 'Fix it.' }, { id: 'c1', label: 'Mine', prompt: 'Do mine.' }];
    await panel({ settings: { shortcuts: two } }, async (h) => {
      await ready(h);
      await h.page.click('#manageBtn');
      await h.page.click('#newShortcut');
      await h.page.fill('#sc-name', 'Louder');
      await h.page.fill('#sc-prompt', 'Make it louder.');
      await h.page.focus('#editor .save');
      await h.page.keyboard.press('Enter');
      assert.equal(await activeId(h), 'Edit Louder');
      await h.page.keyboard.press('Enter');
      await h.until(() => !document.getElementById('editor').hidden);
      await h.page.focus('#cancelEdit');
      await h.page.keyboard.press('Enter');
      assert.equal(await activeId(h), 'Edit Louder');
      await h.page.focus('#restoreDefaults');
      await h.page.keyboard.press('Enter');
      assert.equal(await activeId(h), 'Edit ' + (await h.page.evaluate(() => I18N.t('shortcut.s1.label'))));
    });
  });

  test('Tab past the last control comes back to the first, and Shift+Tab the other way', async () => {
    await panel({}, async (h) => {
      await ready(h);
      await h.page.focus('#sendBtn');
      await h.page.keyboard.press('Tab');
      assert.equal(await activeId(h), 'settingsBtn');
      await h.page.keyboard.press('Shift+Tab');
      assert.equal(await activeId(h), 'sendBtn');
    });
  });
});
