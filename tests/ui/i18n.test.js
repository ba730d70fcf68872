'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadI18n, englishTable } = require('./lib/script-sandbox');
const { UI_DIR } = require('./lib/server');

const plain = (v) => JSON.parse(JSON.stringify(v));

describe('language matching', () => {
  const cases = [
    [['fr-CH', 'en-US'], 'fr'],
    [['es'], 'es'],
    [['es-ES'], 'es-419'],
    [['es-MX'], 'es-419'],
    [['pt'], 'pt-BR'],
    [['pt-PT'], 'pt-PT'],
    [['PT-pt'], 'pt-PT'],
    [['EN-gb'], 'en-GB'],
    [['en-NZ'], 'en-AU'],
    [['en-IE'], 'en-GB'],
    [['en-ZA'], 'en'],
    [['nn'], 'nb'],
    [['no'], 'nb'],
    [['nn-NO', 'de-AT'], 'de'],
    [['nn-NO'], 'en'],
    [['zh-TW'], 'zh-Hant'],
    [['zh-HK'], 'zh-Hant'],
    [['zh-Hant-HK'], 'zh-Hant'],
    [['zh-CN'], 'zh-Hans'],
    [['zh'], 'zh-Hans'],
    [['iw'], 'he'],
    [['de-LI'], 'de-CH'],
    [['de-ch'], 'de-CH'],
    [['xx', 'yy-ZZ'], 'en'],
  ];
  for (const [languages, want] of cases) {
    test(`${languages.join(', ')} gives ${want}`, () => {
      assert.equal(loadI18n({ languages }).I18N.systemLang(), want);
    });
  }

  test('without a list the single preferred language decides', () => {
    assert.equal(loadI18n({ languages: [], language: 'ko-KR' }).I18N.systemLang(), 'ko');
    assert.equal(loadI18n({ languages: undefined, language: 'sr-Latn' }).I18N.systemLang(), 'sr');
  });
});

describe('load', () => {
  const en = englishTable();

  test('lays the language table over English and fetches both', async () => {
    const { I18N, fetched } = loadI18n({ tables: { en, de: { 'common.save': 'Speichern' } } });
    assert.equal(await I18N.load('de'), 'de');
    assert.equal(I18N.lang(), 'de');
    assert.equal(I18N.t('common.save'), 'Speichern');
    assert.equal(I18N.t('common.back'), 'Back');
    assert.deepEqual(plain(fetched).sort(), ['locales/de.json', 'locales/en.json']);
  });

  test('English alone is fetched once', async () => {
    const { I18N, fetched } = loadI18n({ tables: { en } });
    assert.equal(await I18N.load('en'), 'en');
    assert.deepEqual(plain(fetched), ['locales/en.json']);
  });

  test('a table that arrived is not fetched again; one that failed is', async () => {
    const { I18N, fetched } = loadI18n({ tables: { en, fr: '{not json' } });
    await I18N.load('fr');
    await Promise.all([I18N.load('fr'), I18N.load('en'), I18N.load('fr')]);
    // the two loads after the failure share one new request
    assert.deepEqual(plain(fetched).sort(), ['locales/en.json', 'locales/fr.json', 'locales/fr.json']);
    assert.equal(I18N.t('common.cancel'), 'Cancel');
  });

  test('a code in other case, an unknown code or the empty text follow the computer', async () => {
    for (const pref of ['DE', 'pt_BR', 'xx', '', undefined]) {
      const { I18N } = loadI18n({ languages: ['it-IT'], tables: { en } });
      assert.equal(await I18N.load(pref), 'it', String(pref));
    }
  });

  test('a missing or broken table leaves English standing', async () => {
    for (const tables of [{ en }, { en, fr: '{not json' }, { en, fr: '[1, 2]' }]) {
      const { I18N } = loadI18n({ tables });
      assert.equal(await I18N.load('fr'), 'fr');
      assert.equal(I18N.t('common.cancel'), 'Cancel');
    }
  });

  test('without the English table only the language texts remain, other keys show as keys', async () => {
    const { I18N } = loadI18n({ tables: { nl: { 'common.save': 'Opslaan' } } });
    await I18N.load('nl');
    assert.equal(I18N.t('common.save'), 'Opslaan');
    assert.equal(I18N.t('common.back'), 'common.back');
    assert.equal(I18N.has('common.back'), false);
  });

  test('before any load every text is its key', () => {
    const { I18N } = loadI18n();
    assert.equal(I18N.lang(), 'en');
    assert.equal(I18N.t('common.save'), 'common.save');
  });

  test('when two loads overlap the later start sets the code at once', async () => {
    const { I18N } = loadI18n({ tables: { en, sv: {}, da: {} } });
    const first = I18N.load('sv');
    const second = I18N.load('da');
    assert.equal(I18N.lang(), 'da');
    await Promise.all([first, second]);
  });
});

describe('t', () => {
  const en = englishTable();

  test('English plural forms', async () => {
    const { I18N } = loadI18n({ tables: { en } });
    await I18N.load('en');
    assert.equal(I18N.t('turn.size', { n: 1 }), '· 1 character');
    assert.equal(I18N.t('turn.size', { n: 0 }), '· 0 characters');
    assert.equal(I18N.t('turn.size', { n: 12345 }), '· 12,345 characters');
    // no n: the form of 0, its placeholder left for the caller to see
    assert.equal(I18N.t('turn.size'), '· {n} characters');
  });

  test('Arabic picks each of its six forms', async () => {
    const forms = { zero: 'Z{n}', one: 'O{n}', two: 'T{n}', few: 'F{n}', many: 'M{n}', other: 'X{n}' };
    const { I18N } = loadI18n({ tables: { en, ar: { 'turn.size': forms } } });
    await I18N.load('ar');
    const got = [0, 1, 2, 3, 11, 100].map((n) => I18N.t('turn.size', { n })[0]);
    assert.deepEqual(got, ['Z', 'O', 'T', 'F', 'M', 'X']);
  });

  test('a missing plural form falls back to other', async () => {
    const { I18N } = loadI18n({ tables: { en, fr: { 'turn.size': { one: 'un', other: 'autres' } } } });
    await I18N.load('fr');
    assert.equal(I18N.t('turn.size', { n: 1000000 }), 'autres');
    assert.equal(I18N.t('turn.size', { n: 1 }), 'un');
  });

  test('placeholders: numbers formatted for the language, others as they are, unknown ones kept', async () => {
    const { I18N } = loadI18n({ tables: { en, de: { 'main.tooLong': 'max {limit}, weg {extra}' } } });
    await I18N.load('en');
    assert.equal(I18N.t('main.tooLong', { limit: 20000, extra: 5 }),
      'Penvasto can work with up to 20,000 characters (about 3,000 words) at a time. Remove 5 characters, or select a smaller part in your app.');
    assert.equal(I18N.t('tray.updateReady'), 'Restart to Update to {version}');
    assert.equal(I18N.t('main.askLabel', { question: '{n} <b>' }), 'Ask: {n} <b>');
    await I18N.load('de');
    assert.equal(I18N.t('main.tooLong', { limit: 20000, extra: 1234 }), 'max 20.000, weg 1.234');
    assert.equal(I18N.num(20000), '20.000');
  });

  test('a key no table holds, or one holding no text, comes back unchanged', async () => {
    const { I18N } = loadI18n({ tables: { en: { odd: 5, list: ['a'] } } });
    await I18N.load('en');
    for (const key of ['nope.nothing', 'odd', 'list', 'toString', '__proto__']) assert.equal(I18N.t(key), key);
    assert.equal(I18N.has('toString'), false);
  });
});

test('sitePrefix is empty for English and the lower-case code otherwise', async () => {
  const cases = [['en', ''], ['en-GB', '/en-gb'], ['de', '/de'], ['pt-BR', '/pt-br'], ['zh-Hant', '/zh-hant']];
  for (const [code, want] of cases) {
    const { I18N } = loadI18n({ tables: {} });
    await I18N.load(code);
    assert.equal(I18N.sitePrefix(), want, code);
  }
});

describe('tables', () => {
  const { I18N } = loadI18n();
  const en = englishTable();

  test('50 languages, each once, right to left only for Hebrew and Arabic', () => {
    const codes = I18N.LANGS.map((l) => l[0]);
    assert.equal(codes.length, 50);
    assert.equal(new Set(codes).size, 50);
    assert.deepEqual(plain(I18N.LANGS.filter((l) => l[2] === 'rtl').map((l) => l[0])), ['he', 'ar']);
    assert.deepEqual(plain(codes.slice(0, 5)), ['en', 'en-GB', 'en-AU', 'de', 'de-CH']);
    assert.equal(codes[49], 'th');
  });

  test('the English table holds the 161 keys in their groups, with the note', () => {
    const keys = Object.keys(en).filter((k) => k !== '_note');
    assert.equal(keys.length, 161);
    assert.equal(typeof en._note, 'string');
    const groups = [];
    for (const k of keys) {
      const g = k.split('.')[0];
      if (groups[groups.length - 1] !== g) groups.push(g);
    }
    assert.deepEqual(groups, ['head', 'welcome', 'common', 'signedOut', 'waiting', 'main', 'shortcuts', 'settings',
      'bubble', 'shortcut', 'idea', 'mode', 'scope', 'strip', 'turn', 'acct', 'theme', 'icon', 'tray', 'err']);
    assert.deepEqual(Object.keys(en['turn.size']), ['one', 'other']);
    const markup = keys.filter((k) => typeof en[k] === 'string' && /[<>]/.test(en[k]));
    assert.deepEqual(markup, ['welcome.s3.text', 'settings.tip']);
    assert.match(en['welcome.s3.text'], /<kbd data-shortcut><\/kbd>/);
    assert.match(en['settings.tip'], /<span data-shortcut><\/span>/);
  });

  test('every key the pages name is in the English table', () => {
    const used = new Set();
    for (const page of ['chat.html', 'bubble.html']) {
      const html = fs.readFileSync(path.join(UI_DIR, page), 'utf8');
      for (const m of html.matchAll(/data-i18n(?:-html)?="([^"]+)"/g)) used.add(m[1]);
      for (const m of html.matchAll(/data-i18n-attr="([^"]+)"/g)) {
        for (const pair of m[1].split(' ')) used.add(pair.split(':')[1]);
      }
    }
    const js = fs.readFileSync(path.join(UI_DIR, 'chat.js'), 'utf8');
    // every quoted dotted name of a text group, also those chosen by a condition
    const groups = new Set(Object.keys(en).map((k) => k.split('.')[0]));
    for (const m of js.matchAll(/'([A-Za-z]+)\.([\w.]*\w)'/g)) if (groups.has(m[1])) used.add(m[1] + '.' + m[2]);
    for (let i = 0; i < 7; i++) used.add(`shortcut.s${i}.label`).add(`shortcut.s${i}.prompt`);
    for (let i = 1; i <= 4; i++) used.add(`idea.${i}.label`).add(`idea.${i}.prompt`);
    for (const m of ['system', 'light', 'dark']) used.add(`mode.${m}`).add(`mode.${m}.hint`);
    for (const x of ['violet', 'ocean', 'forest', 'sunset', 'rose', 'amber', 'ink']) used.add(`theme.${x}`);
    for (const x of ['nib', 'sparkle', 'pen', 'wand', 'feather', 'type']) used.add(`icon.${x}`);
    for (const x of ['offline', 'trouble', 'upstream', 'busy', 'invalid', 'too_long', 'too_long_chat', 'signed_out',
      'link_expired', 'accounts_off']) used.add(`err.${x}`);
    const missing = [...used].filter((k) => !(k in en));
    assert.deepEqual(missing, []);
    assert.ok(used.size > 120);
  });
});
