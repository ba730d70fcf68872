// Every translation table against the English one: same keys, the same
// placeholders and markup, the plural categories of the language, no empty
// text, and no table that is English in disguise.
// LOCALES=de,fr node --test tests/ui/locales.test.js checks only those tables.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { TextDecoder } = require('node:util');

const dir = path.join(__dirname, '..', '..', 'ui', 'locales');
const CODES = ['af', 'ar', 'bg', 'ca', 'cs', 'da', 'de', 'de-CH', 'el', 'en', 'en-AU', 'en-GB', 'es', 'es-419', 'et', 'eu',
  'fi', 'fr', 'fr-CA', 'gl', 'he', 'hr', 'hu', 'id', 'is', 'it', 'ja', 'ko', 'lb', 'lt', 'lv', 'ms', 'mt', 'nb', 'nl', 'pl',
  'pt-BR', 'pt-PT', 'ro', 'ru', 'sk', 'sl', 'sr', 'sv', 'th', 'tr', 'uk', 'vi', 'zh-Hans', 'zh-Hant'];
const ENGLISH_VARIANTS = new Set(['en', 'en-GB', 'en-AU']);
const only = process.env.LOCALES ? new Set(process.env.LOCALES.split(',')) : null;

function load(code) {
  const bytes = fs.readFileSync(path.join(dir, `${code}.json`));
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  assert.ok(!text.startsWith('\uFEFF'), `${code}: byte-order mark`);
  return JSON.parse(text);
}

const placeholders = (s) => (s.match(/\{[A-Za-z0-9_]+\}/g) || []).sort();
const markup = (s) => (s.match(/<[^>]*>/g) || []).sort();
const texts = (v) => (typeof v === 'string' ? [v] : Object.values(v));

const en = load('en');
const enKeys = Object.keys(en).filter((k) => k !== '_note').sort();

test('the language list and the tables agree', () => {
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -5)).sort();
  if (!only) assert.deepStrictEqual(files, [...CODES].sort());
  const i18n = fs.readFileSync(path.join(dir, '..', 'i18n.js'), 'utf8');
  for (const code of CODES) assert.ok(i18n.includes(`'${code}'`) || i18n.includes(`"${code}"`), `${code} missing from LANGS`);
});

for (const code of CODES.filter((c) => c !== 'en' && (!only || only.has(c)))) {
  test(`table ${code}`, () => {
    const t = load(code);
    assert.deepStrictEqual(Object.keys(t).filter((k) => k !== '_note').sort(), enKeys, `${code}: key set`);
    assert.ok(!('_note' in t), `${code}: _note belongs to the English table only`);

    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories.slice().sort();
    for (const key of enKeys) {
      const value = t[key];
      if (typeof en[key] === 'object') {
        assert.strictEqual(typeof value, 'object', `${code}: ${key} must be a plural object`);
        assert.deepStrictEqual(Object.keys(value).sort(), categories, `${code}: ${key} plural categories`);
      } else {
        assert.strictEqual(typeof value, 'string', `${code}: ${key} must be a text`);
      }
      const enPlaceholders = new Set(texts(en[key]).flatMap(placeholders));
      for (const s of texts(value)) {
        assert.ok(s.trim().length > 0, `${code}: ${key} is empty`);
        for (const p of placeholders(s)) assert.ok(enPlaceholders.has(p), `${code}: ${key} has unknown placeholder ${p}`);
        assert.deepStrictEqual(markup(s), markup(texts(en[key])[0]), `${code}: ${key} markup`);
      }
      // A plural form may spell the number as a word; every other text keeps every placeholder.
      const all = texts(value).flatMap(placeholders);
      for (const p of enPlaceholders) {
        if (p === '{n}' && typeof en[key] === 'object') continue;
        assert.ok(all.includes(p), `${code}: ${key} lost ${p}`);
      }
      if (typeof en[key] === 'object') {
        assert.ok(texts(value).some((s) => s.includes('{n}')), `${code}: ${key} never shows {n}`);
      }
    }
    if (!ENGLISH_VARIANTS.has(code)) {
      const same = enKeys.filter((k) => JSON.stringify(t[k]) === JSON.stringify(en[k]));
      assert.ok(same.length < enKeys.length / 4, `${code}: ${same.length} texts identical to English`);
    } else {
      assert.notDeepStrictEqual(t, en, `${code}: a copy of en.json`);
    }
  });
}
