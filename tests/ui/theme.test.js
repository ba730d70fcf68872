'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadTheme } = require('./lib/script-sandbox');

const { PENVASTO } = loadTheme();
const NIB = 'M10.5 5.5h11l3.5 9.5L16 27.5 7 15Zm4.7 11.6V25h1.6v-7.9a2.2 2.2 0 1 0-1.6 0Z';

test('themes and icons in picker order', () => {
  assert.deepEqual(PENVASTO.THEMES.map((x) => x.id).join(), 'violet,ocean,forest,sunset,rose,amber,ink');
  assert.deepEqual(PENVASTO.ICONS.map((x) => x.id).join(), 'nib,sparkle,pen,wand,feather,type');
  assert.equal(PENVASTO.NIB, NIB);
  for (const th of PENVASTO.THEMES.slice(0, 6)) {
    assert.match(th.fill, new RegExp(`^linear-gradient\\(135deg,${th.solid},#[0-9A-F]{6}\\)$`));
    assert.equal(th.on, '#fff');
  }
});

test('unknown, absent or differently cased ids fall back to the first entry', () => {
  for (const id of ['nope', '', undefined, null, 'Ocean']) {
    assert.equal(PENVASTO.theme(id).id, 'violet', String(id));
    assert.equal(PENVASTO.icon(id).id, 'nib', String(id));
  }
  assert.equal(PENVASTO.theme('ocean').solid, '#1D4ED8');
  assert.equal(PENVASTO.icon('type').name, 'Letter');
});

test('iconSvg draws a stroked glyph inside the 32-unit tile', () => {
  const markup = PENVASTO.iconSvg('type', 32, 2.6);
  assert.equal(markup,
    '<svg class="cur-tile" width="32" height="32" viewBox="0 0 32 32" aria-hidden="true">'
    + '<rect width="32" height="32" rx="8"/>'
    + '<g class="stroke" transform="translate(6 6) scale(.8333)" stroke-width="2.6">'
    + '<path d="M4 7V4h16v3 M9 20h6 M12 4v16"/></g></svg>');
  assert.match(PENVASTO.iconSvg('pen', 30), /width="30" height="30".*stroke-width="2.2"/);
});

test('iconSvg draws the nib filled with the even-odd rule, also for an unknown id', () => {
  for (const id of ['nib', 'unknown']) {
    const markup = PENVASTO.iconSvg(id, 20, 2.4);
    assert.ok(markup.includes(`<path class="nib" fill-rule="evenodd" d="${NIB}"/>`), id);
    assert.ok(!markup.includes('class="stroke"'));
  }
});

test('apply sets the mode and the three theme properties on the root', () => {
  const cases = [
    [{ appearance: '', theme: 'forest' }, 'system', '#047857'],
    [{}, 'system', '#6D5DFC'],
    [{ appearance: 'dark', theme: 'ink' }, 'dark', 'var(--color-text)'],
    [{ appearance: 'sepia', theme: 'nope' }, 'sepia', '#6D5DFC'],
  ];
  for (const [settings, mode, solid] of cases) {
    const { PENVASTO: P, root } = loadTheme();
    P.apply(settings);
    assert.equal(root.attrs['data-mode'], mode);
    assert.equal(root.props['--pv-accent-solid'], solid);
    assert.equal(root.props['--pv-accent'], P.theme(settings.theme).fill);
    assert.equal(root.props['--pv-on'], P.theme(settings.theme).on);
  }
});
