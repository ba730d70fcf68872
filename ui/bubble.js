// The bubble next to the text caret: opens the panel on a press, wears the
// user's icon and theme colour, and fades while the caret moves.
(function () {
  'use strict';

  const FADE_MS = 900;
  const bridge = window.__PENVASTO_BRIDGE__;
  const button = document.getElementById('b');
  let fadeTimer = null;

  // Any mouse button; no focus or selection may move into the bubble window.
  button.addEventListener('mousedown', (event) => {
    event.preventDefault();
    bridge.invoke('open_from_bubble', {}).catch(() => {});
  });

  async function loadLook() {
    try {
      const s = await bridge.invoke('get_settings', {});
      await I18N.load(typeof s.language === 'string' ? s.language : '');
      const theme = PENVASTO.theme(s.theme);
      const root = document.documentElement.style;
      root.setProperty('--pv-accent-solid', theme.solid);
      root.setProperty('--pv-on', theme.on);
      button.innerHTML = PENVASTO.iconSvg(s.cursorIcon, 32, 2.6);
    } catch (_) {
      // Keep the look we have.
    }
  }

  bridge.listen('prefs-changed', () => { loadLook(); });
  bridge.listen('bubble-moving', () => {
    button.classList.add('typing');
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => {
      fadeTimer = null;
      button.classList.remove('typing');
    }, FADE_MS);
  });

  loadLook();
})();
