'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite } = require('./lib/harness');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

const BUBBLE = { viewport: { width: 24, height: 24 } };
const bubble = (options, fn) => suite.run('bubble.html', Object.assign({}, BUBBLE, options), fn);
const looked = (h) => h.until(() => !!document.querySelector('#b svg'));

// The tile's and the glyph's colours as drawn.
const colours = (h) => h.page.evaluate(() => {
  const svg = document.querySelector('#b svg');
  const glyph = svg.querySelector('.nib') || svg.querySelector('.stroke');
  const cs = getComputedStyle(glyph);
  return {
    tile: getComputedStyle(svg.querySelector('rect')).fill,
    glyph: glyph.classList.contains('nib') ? cs.fill : cs.stroke,
    kind: glyph.classList.contains('nib') ? 'nib' : 'stroke',
  };
});

describe('look', () => {
  test('the icon in the theme colour, and the tooltip in the language', async () => {
    await bubble({ settings: { theme: 'ocean', cursorIcon: 'pen', language: 'nl' },
      tables: { nl: { 'bubble.title': 'Penvasto – beter schrijven' } } }, async (h) => {
      await looked(h);
      assert.deepEqual(await colours(h), { tile: 'rgb(29, 78, 216)', glyph: 'rgb(255, 255, 255)', kind: 'stroke' });
      assert.equal(await h.page.getAttribute('#b svg', 'width'), '32');
      assert.equal(await h.page.getAttribute('#b svg g', 'stroke-width'), '2.6');
      assert.equal(await h.page.getAttribute('#b', 'title'), 'Penvasto – beter schrijven');
      // the icon fills the whole window
      assert.deepEqual(await h.page.evaluate(() => {
        const r = document.querySelector('#b svg').getBoundingClientRect();
        return [r.width, r.height];
      }), [24, 24]);
      assert.equal(await h.page.getAttribute('html', 'data-mode'), null);
    });
  });

  test('an unknown theme and icon give the violet nib', async () => {
    await bubble({ settings: { theme: 'teal', cursorIcon: 'quill' } }, async (h) => {
      await looked(h);
      assert.deepEqual(await colours(h), { tile: 'rgb(109, 93, 252)', glyph: 'rgb(255, 255, 255)', kind: 'nib' });
    });
  });

  test('Ink follows the computer’s scheme, not the panel’s appearance', async () => {
    const cases = [
      ['dark', 'light', { tile: 'rgb(239, 236, 235)', glyph: 'rgb(22, 21, 20)' }],
      ['light', 'dark', { tile: 'rgb(32, 30, 29)', glyph: 'rgb(243, 242, 242)' }],
    ];
    for (const [colorScheme, appearance, want] of cases) {
      await bubble({ colorScheme, settings: { theme: 'ink', appearance } }, async (h) => {
        await looked(h);
        const got = await colours(h);
        assert.deepEqual({ tile: got.tile, glyph: got.glyph }, want, colorScheme);
      });
    }
  });

  test('a saved change reloads the look', async () => {
    await bubble({}, async (h) => {
      await looked(h);
      await h.fake.setSettings({ theme: 'forest', cursorIcon: 'type' });
      await h.fake.emit('prefs-changed', null);
      await h.until(() => !!document.querySelector('#b svg .stroke'));
      assert.equal((await colours(h)).tile, 'rgb(4, 120, 87)');
      assert.equal((await h.fake.calls('get_settings')).length, 2);
    });
  });

  test('without settings the button keeps the violet defaults and stays empty', async () => {
    await bubble({ fail: { get_settings: 'no' } }, async (h) => {
      await h.until(() => window.__fake.calls('get_settings').length === 1);
      assert.equal(await h.page.evaluate(() => document.getElementById('b').childElementCount), 0);
      assert.equal(await h.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--pv-accent-solid').trim()), '#6D5DFC');
    });
  });

  test('each load gets its own style nonce and the inline style applies', async () => {
    const nonces = [];
    for (let i = 0; i < 2; i++) {
      await bubble({}, async (h) => {
        const response = await h.page.reload();
        const policy = response.headers()['content-security-policy'];
        const nonce = await h.page.evaluate(() => document.querySelector('style').nonce);
        assert.ok(nonce && nonce !== '__PENVASTO_STYLE_NONCE__');
        assert.ok(policy.includes(`style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`), policy);
        assert.equal(await h.page.evaluate(() => getComputedStyle(document.getElementById('b')).opacity), '0.92');
        nonces.push(nonce);
      });
    }
    assert.notEqual(nonces[0], nonces[1]);
  });
});

describe('press and fade', () => {
  test('any mouse button opens the panel and no focus moves into the bubble', async () => {
    await bubble({}, async (h) => {
      await looked(h);
      for (const button of ['left', 'right', 'middle']) {
        await h.page.mouse.move(12, 12);
        await h.page.mouse.down({ button });
        await h.page.mouse.up({ button });
      }
      assert.equal((await h.fake.calls('open_from_bubble')).length, 3);
      assert.equal(await h.page.evaluate(() => document.activeElement === document.body), true);
      assert.equal(await h.page.evaluate(() => String(window.getSelection())), '');
    });
  });

  test('the bubble stays faded until 900 ms after the last move', async () => {
    await bubble({ clock: true }, async (h) => {
      await looked(h);
      const faded = () => h.page.evaluate(() => document.getElementById('b').classList.contains('typing'));
      for (let i = 0; i < 3; i++) {
        await h.fake.emit('bubble-moving', null);
        assert.equal(await faded(), true);
        await h.page.clock.runFor(500);
        assert.equal(await faded(), true);
      }
      await h.page.clock.runFor(399);
      assert.equal(await faded(), true);
      // faded it is .3, hovered or not
      await h.page.evaluate(() => { document.getElementById('b').style.transition = 'none'; });
      await h.page.mouse.move(12, 12);
      assert.equal(await h.page.evaluate(() => getComputedStyle(document.getElementById('b')).opacity), '0.3');
      // a press while faded opens the panel all the same
      await h.page.mouse.down();
      await h.page.mouse.up();
      assert.equal((await h.fake.calls('open_from_bubble')).length, 1);
      await h.page.clock.runFor(1);
      assert.equal(await faded(), false);
      assert.equal(await h.page.evaluate(() => getComputedStyle(document.getElementById('b')).opacity), '1');
    });
  });
});
