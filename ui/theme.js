// Colour themes and bubble icons shared by both pages.
(function () {
  'use strict';

  const NIB = 'M10.5 5.5h11l3.5 9.5L16 27.5 7 15Zm4.7 11.6V25h1.6v-7.9a2.2 2.2 0 1 0-1.6 0Z';

  // The first entry of each list is the default and the fallback.
  const THEMES = [
    { id: 'violet', name: 'Violet', solid: '#6D5DFC', fill: 'linear-gradient(135deg,#6D5DFC,#B455F7)', on: '#fff' },
    { id: 'ocean', name: 'Ocean', solid: '#1D4ED8', fill: 'linear-gradient(135deg,#1D4ED8,#0891B2)', on: '#fff' },
    { id: 'forest', name: 'Forest', solid: '#047857', fill: 'linear-gradient(135deg,#047857,#0F766E)', on: '#fff' },
    { id: 'sunset', name: 'Sunset', solid: '#C2410C', fill: 'linear-gradient(135deg,#C2410C,#BE185D)', on: '#fff' },
    { id: 'rose', name: 'Rose', solid: '#BE123C', fill: 'linear-gradient(135deg,#BE123C,#C026D3)', on: '#fff' },
    { id: 'amber', name: 'Amber', solid: '#B45309', fill: 'linear-gradient(135deg,#B45309,#C2410C)', on: '#fff' },
    // Ink borrows the page's own colours, so it flips with light and dark.
    { id: 'ink', name: 'Ink', solid: 'var(--color-text)', fill: 'var(--color-text)', on: 'var(--color-bg)' },
  ];

  const ICONS = [
    { id: 'nib', name: 'Nib' },
    { id: 'sparkle', name: 'Sparkle', d: 'M12 3l1.9 5.6L19.5 10.5l-5.6 1.9L12 18l-1.9-5.6L4.5 10.5l5.6-1.9Z M19 17v4 M17 19h4' },
    { id: 'pen', name: 'Pen', d: 'M12 20h9 M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4Z' },
    { id: 'wand', name: 'Wand', d: 'M15 4V2 M15 16v-2 M8 9h2 M20 9h2 M17.8 11.8 19 13 M17.8 6.2 19 5 M3 21l9-9 M12.2 6.2 11 5' },
    { id: 'feather', name: 'Feather', d: 'M20.2 12.2a6 6 0 0 0-8.5-8.5L5 10.5V19h8.5Z M16 8 2 22 M17.5 15H9' },
    { id: 'type', name: 'Letter', d: 'M4 7V4h16v3 M9 20h6 M12 4v16' },
  ];

  function theme(id) {
    return THEMES.find((x) => x.id === id) || THEMES[0];
  }

  function icon(id) {
    return ICONS.find((x) => x.id === id) || ICONS[0];
  }

  // Markup built only from the tables above and numbers, so nothing needs escaping.
  function iconSvg(id, size, strokeWidth) {
    const ic = icon(id);
    const sw = strokeWidth === undefined ? 2.2 : strokeWidth;
    const glyph = ic.d
      ? '<g class="stroke" transform="translate(6 6) scale(.8333)" stroke-width="' + sw + '"><path d="' + ic.d + '"/></g>'
      : '<path class="nib" fill-rule="evenodd" d="' + NIB + '"/>';
    return '<svg class="cur-tile" width="' + size + '" height="' + size + '" viewBox="0 0 32 32" aria-hidden="true">'
      + '<rect width="32" height="32" rx="8"/>' + glyph + '</svg>';
  }

  function apply(settings) {
    const s = settings || {};
    const root = document.documentElement;
    root.setAttribute('data-mode', s.appearance ? String(s.appearance) : 'system');
    const th = theme(s.theme);
    root.style.setProperty('--pv-accent', th.fill);
    root.style.setProperty('--pv-accent-solid', th.solid);
    root.style.setProperty('--pv-on', th.on);
  }

  window.PENVASTO = { NIB, THEMES, ICONS, theme, icon, iconSvg, apply };
})();
