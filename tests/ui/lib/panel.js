'use strict';
// Small readers of the panel page shared by its test files.

const VIEW_IDS = ['welcomeView', 'signedOutView', 'waitingView', 'mainView', 'shortcutsView', 'settingsView'];

async function ready(h) {
  await h.until(() => window.__fake.calls('get_account').length > 0);
}

function shownViews(h) {
  return h.page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).hidden), VIEW_IDS);
}

function text(h, selector) {
  return h.page.evaluate((s) => {
    const e = document.querySelector(s);
    return e ? e.textContent : null;
  }, selector);
}

function isHidden(h, id) {
  return h.page.evaluate((i) => document.getElementById(i).hasAttribute('hidden'), id);
}

// What the user sees of the versions list.
function turns(h) {
  return h.page.evaluate(() => Array.from(document.querySelectorAll('#thread .turn')).map((t) => ({
    label: t.querySelector('.meta .lab').textContent,
    size: t.querySelector('.size') ? t.querySelector('.size').textContent : null,
    tag: t.querySelector('.vtag') ? t.querySelector('.vtag').textContent : null,
    out: t.querySelector('.out').textContent,
    cursor: !!t.querySelector('.cursor'),
    cut: t.querySelector('.cut') ? t.querySelector('.cut').textContent : null,
    bar: t.querySelector('.bar') ? Array.from(t.querySelectorAll('.bar button')).map((b) => b.textContent) : null,
    sel: t.classList.contains('sel'),
    err: t.classList.contains('err'),
    checked: t.querySelector('[role=radio]').getAttribute('aria-checked'),
    tabIndex: t.querySelector('[role=radio]').tabIndex,
  })));
}

async function openAssistant(h, payload = {}) {
  const full = Object.assign({ text: '', mode: 'none', canReplace: false, trusted: true }, payload);
  await h.afterLoad(() => h.fake.emit('assistant-open', full));
}

module.exports = { ready, shownViews, text, isHidden, turns, openAssistant, VIEW_IDS };
