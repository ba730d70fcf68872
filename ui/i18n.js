// Translation loader shared by both pages: picks the language, loads its
// table over the English one, and fills the marked elements of the page.
(function () {
  'use strict';

  const LANGS = [
    ['en', 'English (US)'],
    ['en-GB', 'English (UK)'],
    ['en-AU', 'English (Australia)'],
    ['de', 'Deutsch'],
    ['de-CH', 'Deutsch (Schweiz)'],
    ['fr', 'Français'],
    ['fr-CA', 'Français (Canada)'],
    ['es', 'Español (España)'],
    ['es-419', 'Español (Latinoamérica)'],
    ['pt-BR', 'Português (Brasil)'],
    ['pt-PT', 'Português (Portugal)'],
    ['it', 'Italiano'],
    ['nl', 'Nederlands'],
    ['ja', '日本語'],
    ['ko', '한국어'],
    ['zh-Hans', '简体中文'],
    ['zh-Hant', '繁體中文'],
    ['sv', 'Svenska'],
    ['da', 'Dansk'],
    ['nb', 'Norsk bokmål'],
    ['fi', 'Suomi'],
    ['is', 'Íslenska'],
    ['pl', 'Polski'],
    ['cs', 'Čeština'],
    ['sk', 'Slovenčina'],
    ['sl', 'Slovenščina'],
    ['hr', 'Hrvatski'],
    ['sr', 'Српски'],
    ['hu', 'Magyar'],
    ['ro', 'Română'],
    ['bg', 'Български'],
    ['el', 'Ελληνικά'],
    ['et', 'Eesti'],
    ['lv', 'Latviešu'],
    ['lt', 'Lietuvių'],
    ['uk', 'Українська'],
    ['ru', 'Русский'],
    ['tr', 'Türkçe'],
    ['he', 'עברית', 'rtl'],
    ['ar', 'العربية', 'rtl'],
    ['ca', 'Català'],
    ['eu', 'Euskara'],
    ['gl', 'Galego'],
    ['lb', 'Lëtzebuergesch'],
    ['mt', 'Malti'],
    ['af', 'Afrikaans'],
    ['ms', 'Bahasa Melayu'],
    ['id', 'Bahasa Indonesia'],
    ['vi', 'Tiếng Việt'],
    ['th', 'ไทย'],
  ];

  // Tags whose own form and base language are both unsupported, yet have a
  // close supported language.
  const ALIAS = {
    'zh-tw': 'zh-Hant',
    'zh-hk': 'zh-Hant',
    'zh-mo': 'zh-Hant',
    'no': 'nb',
    'nn': 'nb',
    'en-nz': 'en-AU',
    'en-ie': 'en-GB',
    'de-li': 'de-CH',
    'pt': 'pt-BR',
    'iw': 'he',
  };

  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  let lang = 'en';
  let table = Object.create(null);
  let plural = new Intl.PluralRules('en');

  function codeIgnoringCase(tag) {
    const entry = LANGS.find((l) => l[0].toLowerCase() === tag);
    return entry ? entry[0] : null;
  }

  function matchOne(tag) {
    const l = String(tag).toLowerCase();
    const dash = l.indexOf('-');
    const b = dash < 0 ? l : l.slice(0, dash);
    return codeIgnoringCase(l)
      || (hasOwn(ALIAS, l) ? ALIAS[l] : null)
      || (l.startsWith('zh-hant') ? 'zh-Hant' : null)
      || (b === 'zh' ? 'zh-Hans' : null)
      || (b === 'es' ? 'es-419' : null)
      || codeIgnoringCase(b);
  }

  function match(tags) {
    for (const tag of tags) {
      if (typeof tag !== 'string' || !tag) continue;
      const code = matchOne(tag);
      if (code) return code;
    }
    return null;
  }

  function systemLang() {
    const nav = typeof navigator === 'undefined' ? {} : navigator;
    const list = nav.languages && nav.languages.length ? Array.from(nav.languages) : [nav.language];
    return match(list) || 'en';
  }

  async function fetchOnce(code) {
    try {
      const res = await fetch('locales/' + code + '.json');
      if (!res.ok) return null;
      const data = await res.json();
      return data && typeof data === 'object' && !Array.isArray(data) ? data : null;
    } catch (_) {
      return null;
    }
  }

  // The panel loads its language again at every view switch: a table that
  // arrived is kept for the page's life, one that did not is asked for again.
  const tables = new Map();
  function fetchTable(code) {
    if (!tables.has(code)) {
      const pending = fetchOnce(code);
      tables.set(code, pending);
      pending.then((data) => { if (data === null && tables.get(code) === pending) tables.delete(code); });
    }
    return tables.get(code).then((data) => data || {});
  }
  // English lies under every language: it is on its way while the page asks
  // for its settings.
  if (typeof fetch === 'function') fetchTable('en');

  function entryOf(code) {
    return LANGS.find((l) => l[0] === code);
  }

  async function load(pref) {
    const code = entryOf(pref) ? pref : systemLang();
    lang = code;
    const [english, own] = await Promise.all([
      fetchTable('en'),
      code === 'en' ? Promise.resolve({}) : fetchTable(code),
    ]);
    table = Object.assign(Object.create(null), english, own);
    plural = new Intl.PluralRules(code);
    if (typeof document !== 'undefined') {
      document.documentElement.setAttribute('lang', code);
      document.documentElement.setAttribute('dir', entryOf(code)[2] === 'rtl' ? 'rtl' : 'ltr');
      translateDom();
    }
    return code;
  }

  // Every table writes its own numbers in Western digits, and engines differ
  // on the default for Arabic: one sentence keeps one digit system.
  function num(n) {
    return new Intl.NumberFormat(lang, { numberingSystem: 'latn' }).format(n);
  }

  function t(key, vars) {
    vars = vars || {};
    let value = hasOwn(table, key) ? table[key] : undefined;
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      const n = hasOwn(vars, 'n') ? Number(vars.n) : 0;
      const form = value[plural.select(n)];
      value = typeof form === 'string' ? form : value.other;
    }
    if (typeof value !== 'string') return key;
    return value.replace(/\{(\w+)\}/g, (whole, name) => {
      if (!hasOwn(vars, name)) return whole;
      const v = vars[name];
      return typeof v === 'number' ? num(v) : String(v);
    });
  }

  function has(key) {
    return hasOwn(table, key);
  }

  function translateDom(root) {
    root = root || document;
    const all = (sel) => {
      const found = Array.from(root.querySelectorAll(sel));
      if (root.matches && root.matches(sel)) found.unshift(root);
      return found;
    };
    for (const e of all('[data-i18n]')) e.textContent = t(e.getAttribute('data-i18n'));
    // Only our own tables reach here; two texts hold an empty shortcut element.
    for (const e of all('[data-i18n-html]')) e.innerHTML = t(e.getAttribute('data-i18n-html'));
    for (const e of all('[data-i18n-attr]')) {
      for (const pair of e.getAttribute('data-i18n-attr').split(' ')) {
        const colon = pair.indexOf(':');
        if (colon <= 0) continue;
        e.setAttribute(pair.slice(0, colon), t(pair.slice(colon + 1)));
      }
    }
  }

  function sitePrefix() {
    return lang === 'en' ? '' : '/' + lang.toLowerCase();
  }

  window.I18N = {
    LANGS,
    load,
    t,
    has,
    translateDom,
    num,
    sitePrefix,
    systemLang,
    lang: () => lang,
  };
})();
