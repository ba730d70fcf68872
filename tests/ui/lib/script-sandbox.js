'use strict';
// Runs a page script in a bare Node context, for tests of its pure functions.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { UI_DIR } = require('./server');

// tables: code -> object, or a text that is served as a broken file; a code
// without an entry answers 404.
function loadI18n({ languages, language, tables = {} } = {}) {
  const fetched = [];
  const context = {
    navigator: { languages, language },
    fetch: async (url) => {
      fetched.push(url);
      const code = /^locales\/(.+)\.json$/.exec(url)[1];
      if (!(code in tables)) return { ok: false, status: 404, json: async () => { throw new Error('404'); } };
      const body = tables[code];
      return { ok: true, status: 200, json: async () => (typeof body === 'string' ? JSON.parse(body) : body) };
    },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(path.join(UI_DIR, 'i18n.js'), 'utf8'), context, { filename: 'i18n.js' });
  return { I18N: context.I18N, fetched };
}

function loadTheme() {
  const root = { attrs: {}, props: {},
    setAttribute(k, v) { this.attrs[k] = String(v); },
    style: { setProperty(k, v) { root.props[k] = v; } } };
  const context = { document: { documentElement: root } };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(path.join(UI_DIR, 'theme.js'), 'utf8'), context, { filename: 'theme.js' });
  return { PENVASTO: context.PENVASTO, root };
}

function englishTable() {
  return JSON.parse(fs.readFileSync(path.join(UI_DIR, 'locales', 'en.json'), 'utf8'));
}

module.exports = { loadI18n, loadTheme, englishTable };
