// The chat panel: views and account, the chat flow, settings and the
// shortcut editor. Talks to the host only through the page bridge.
(function () {
  'use strict';

  const bridge = window.__PENVASTO_BRIDGE__;
  const { t } = I18N;

  const TEXT_LIMIT = 20000;
  const ASK_LIMIT = 2000;
  const DEFAULT_COUNT = 7;
  const MAX_SHORTCUTS = 12;
  const IDEA_COUNT = 4;
  const MODES = [
    { id: 'system', icon: 'M3 4h18v12H3zM8 20h8M12 16v4' },
    { id: 'light', icon: 'M12 3v2M12 19v2M5 5l1.5 1.5M17.5 17.5 19 19M3 12h2M19 12h2M5 19l1.5-1.5M17.5 6.5 19 5M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8' },
    { id: 'dark', icon: 'M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5Z' },
  ];
  const ACCOUNT_RECHECK_MS = 60000;
  const COPIED_MS = 1400;
  const DOT_MS = 450;
  const ASK_LABEL_CODE_POINTS = 36;
  const TRAY_KEYS = ['open', 'toggle', 'settings', 'welcome', 'quit', 'permissionMissing', 'permissionOk',
    'updateIdle', 'updateChecking', 'updateReady', 'updateUpToDate', 'updateFailed', 'updateCheckFailed'];
  const VIEWS = { welcome: 'welcomeView', signedOut: 'signedOutView', waiting: 'waitingView',
    main: 'mainView', shortcuts: 'shortcutsView', settings: 'settingsView' };

  // Page state
  let settings = {};
  let settingsLoaded = false;
  let view = 'main';
  let account = null;
  let signedOut = false;
  let waiting = false;
  let offline = typeof navigator !== 'undefined' && navigator.onLine === false;
  let lastAccountCheck = 0;
  let siteUrl = '';
  let mode = 'none';
  let canReplace = false;
  let turns = [];
  let selected = null;
  let streamingId = null;
  // Where the next piece of the streamed version goes (see answerWriter).
  let streamWriter = null;
  // A finished version whose rows closed off are not yet joined back (see finishStreamed).
  let joining = null;
  let original = null;
  let nextId = 1;
  let editing = null;
  let trayLabelsSent = false;
  let waitTimer = null;
  let askFocusPending = false;

  // Small helpers

  const $ = (id) => document.getElementById(id);

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null) continue;
      if (k in node && !k.startsWith('aria') && k !== 'role') node[k] = v;
      else node.setAttribute(k, v);
    }
    for (const c of children) {
      if (c === null || c === undefined || c === false) continue;
      node.append(c);
    }
    return node;
  }

  // Only for the page's own icon markup.
  function svg(markup) {
    const tpl = document.createElement('template');
    tpl.innerHTML = markup;
    return tpl.content.firstChild;
  }

  function icon(paths, size, stroke) {
    const d = [].concat(paths).map((p) => '<path d="' + p + '"/>').join('');
    return svg('<svg width="' + size + '" height="' + size + '" viewBox="0 0 24 24" fill="none" stroke="currentColor"'
      + ' stroke-width="' + stroke + '" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + d + '</svg>');
  }

  function invoke(name, args) {
    return bridge.invoke(name, args || {});
  }

  // For calls whose outcome the page does not show.
  function fire(name, args) {
    invoke(name, args).catch(() => {});
  }

  function hostOf(url) {
    try { return new URL(url).host; } catch (_) { return ''; }
  }

  function byKey(root, key) {
    return Array.from(root.querySelectorAll('[data-key]')).find((n) => n.getAttribute('data-key') === key) || null;
  }

  // A render that rebuilds a group of controls would drop the keyboard focus
  // to the page body. Controls carry a data-key; when the focused one was
  // replaced, its rebuilt twin takes the focus, else what `fallback` names.
  function keepFocus(root, work, fallback) {
    const active = document.activeElement;
    const key = active && root.contains(active) ? active.getAttribute('data-key') : null;
    work();
    if (key === null || (document.activeElement && document.activeElement !== document.body)) return;
    const twin = byKey(root, key);
    const target = twin && !twin.disabled ? twin : fallback ? fallback(key) : null;
    if (target) target.focus();
  }

  // A control that a render hid or removed leaves the keyboard focus on the
  // page itself, where no key reaches anything.
  function focusLost() {
    const a = document.activeElement;
    return !a || a === document.body || !a.isConnected || a.closest('[hidden]') !== null;
  }

  // Where the focus goes when a view comes up in place of the focused control.
  const VIEW_FOCUS = { welcome: 'startBtn', signedOut: 'signInBtn', waiting: 'reopenBtn', main: 'ask',
    shortcuts: 'doneShortcuts', settings: 'saveBtn' };

  function focusable(node) {
    return !node.disabled && node.tabIndex >= 0 && node.closest('[hidden]') === null && node.getClientRects().length > 0;
  }

  // Tab past the last control comes back to the first (and Shift+Tab the other
  // way) instead of leaving the panel's content for one press.
  function wrapTab(event) {
    if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
    const nodes = Array.from(document.querySelector('.panel').querySelectorAll(
      'button, input, textarea, select, a[href], [tabindex]')).filter(focusable);
    if (nodes.length === 0) return;
    const first = nodes[0];
    const last = nodes[nodes.length - 1];
    const active = document.activeElement;
    if (event.shiftKey ? active === first : active === last) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  }

  // Views, account and sign-in

  function defaultShortcuts() {
    const list = [];
    for (let i = 0; i < DEFAULT_COUNT; i++) {
      const id = 's' + i;
      list.push({ id, label: t('shortcut.' + id + '.label'), prompt: t('shortcut.' + id + '.prompt') });
    }
    return list;
  }

  function shortcuts() {
    return Array.isArray(settings.shortcuts) ? settings.shortcuts : defaultShortcuts();
  }

  function accountsOn() {
    return !!account && account.accounts === true;
  }

  function currentView() {
    if (view !== 'main') return view;
    if (accountsOn() && signedOut) return waiting ? 'waiting' : 'signedOut';
    return 'main';
  }

  function render() {
    const hadFocus = !focusLost();
    const shown = currentView();
    for (const [name, id] of Object.entries(VIEWS)) $(id).hidden = name !== shown;
    $('settingsBtn').setAttribute('aria-pressed', shown === 'settings' ? 'true' : 'false');
    if (shown === 'main') renderMain();
    else if (shown === 'shortcuts') renderShortcuts();
    else if (shown === 'settings') renderSettings();
    else if (shown === 'welcome') renderWelcome();
    waitAnimation(shown === 'waiting');
    if (askFocusPending && shown === 'main') focusAsk();
    else if (hadFocus && focusLost()) $(VIEW_FOCUS[shown]).focus();
  }

  // The main view may still be hidden when the focus is asked for; it then
  // goes to Ask as soon as the view shows.
  function focusAsk() {
    const ask = $('ask');
    if (!$('mainView').hidden) {
      askFocusPending = false;
      ask.focus();
    }
  }

  function waitAnimation(on) {
    clearInterval(waitTimer);
    waitTimer = null;
    if (!on) return;
    const dots = $('waitDots').children;
    let tick = 0;
    waitTimer = setInterval(() => {
      tick++;
      dots[1].classList.toggle('on', tick % 3 >= 1);
      dots[2].classList.toggle('on', tick % 3 >= 2);
    }, DOT_MS);
  }

  function renderWelcome() {
    const permission = settings.needsPermission === true;
    $('stepPermission').hidden = !permission;
    $('numClick').textContent = permission ? '02' : '01';
    $('numPick').textContent = permission ? '03' : '02';
    const trusted = settings.trusted === true;
    $('allowBtn').hidden = trusted;
    $('allowedLabel').hidden = !trusted;
  }

  function fillShortcutText() {
    for (const e of document.querySelectorAll('[data-shortcut]')) e.textContent = settings.shortcut || '';
  }

  async function loadSettings() {
    const reply = await invoke('get_settings');
    settings = reply && typeof reply === 'object' ? reply : {};
    if (!siteUrl) siteUrl = typeof settings.siteUrl === 'string' ? settings.siteUrl : '';
    PENVASTO.apply(settings);
    const before = I18N.lang();
    const loaded = await I18N.load(typeof settings.language === 'string' ? settings.language : '');
    if (loaded !== before || !trayLabelsSent) sendTrayLabels();
    fillShortcutText();
    $('emptyHint').textContent = t('main.emptyHint', { shortcut: settings.shortcut || '' });
    $('limitHint').textContent = t('main.limitHint', { limit: TEXT_LIMIT });
    settingsLoaded = true;
    render();
  }

  function reloadSettings() {
    return loadSettings().catch(() => {});
  }

  function sendTrayLabels() {
    const labels = {};
    for (const key of TRAY_KEYS) labels[key] = t('tray.' + key);
    fire('set_tray_labels', { labels });
    trayLabelsSent = true;
  }

  function showView(name) {
    view = name;
    editing = null;
    // Shown at once with what the page holds; the fresh settings follow. Before
    // the first load ends, that load shows it, translated.
    if (settingsLoaded) render();
    reloadSettings();
    askFocusPending = name === 'main';
    if (askFocusPending) setTimeout(() => { if (askFocusPending) focusAsk(); }, 0);
  }

  async function refreshAccount() {
    lastAccountCheck = Date.now();
    try {
      const reply = await invoke('get_account');
      account = reply;
      signedOut = false;
      offline = false;
      if (reply && typeof reply.siteUrl === 'string' && reply.siteUrl) siteUrl = reply.siteUrl;
      if (waiting && reply && reply.accounts === true) waiting = false;
    } catch (error) {
      const code = error && error.code;
      if (code === 'signed_out') {
        signedOut = true;
        account = { accounts: true };
      } else if (code === 'offline') {
        offline = true;
      }
    }
    render();
  }

  function accountStrip() {
    if (offline) {
      return { text: t('strip.offline'), link: t('common.tryAgain'), dark: true, action: refreshAccount };
    }
    if (settings.needsPermission === true && settings.trusted !== true) {
      return { text: t('strip.permission'), link: t('common.allowAccess'), dark: false,
        action: () => fire('request_permission') };
    }
    return null;
  }

  async function signIn(button) {
    $('signInError').hidden = true;
    button.setAttribute('aria-busy', 'true');
    try {
      await invoke('start_sign_in', { lang: I18N.lang() });
      waiting = true;
      $('waitText').textContent = t('waiting.text', { host: hostOf(siteUrl || settings.siteUrl) });
    } catch (error) {
      $('signInError').textContent = errorText(error);
      $('signInError').hidden = false;
    }
    button.removeAttribute('aria-busy');
    render();
  }

  async function signOutOrIn() {
    if (signedOut) {
      showView('main');
      return;
    }
    try { await invoke('sign_out'); } catch (_) { /* sign_out never fails */ }
    view = 'main';
    await refreshAccount();
  }

  function hide() {
    if (streamingId !== null) stop();
    fire(view === 'welcome' ? 'finish_onboarding' : 'hide_chat');
    if (view !== 'main') view = 'main';
  }

  function errorText(error) {
    const e = error && typeof error === 'object' ? error : {};
    if (typeof e.code === 'string' && e.code && I18N.has('err.' + e.code)) return t('err.' + e.code);
    if (typeof e.message === 'string' && e.message) return e.message;
    return t('err.trouble');
  }

  function savePrefs(prefs) {
    Object.assign(settings, prefs);
    PENVASTO.apply(settings);
    return invoke('save_prefs', { prefs });
  }

  function openSite(path) {
    if (!siteUrl) return;
    fire('open_url', { url: siteUrl + I18N.sitePrefix() + path });
  }

  // Chat flow

  const isMac = /Mac/.test(navigator.userAgent);

  function countedLength() {
    return $('source').value.trim().length;
  }

  function selectedTurn() {
    return turns.find((x) => x.id === selected) || turns[turns.length - 1] || null;
  }

  // `turnsToo` false leaves the versions as they are drawn.
  function renderMain(turnsToo = true) {
    // A chip is off while its answer streams: the new version takes the focus.
    keepFocus($('mainView'), () => drawMain(turnsToo),
      (key) => (key.startsWith('chip:') ? $('thread').querySelector('.turn.sel .pick') : null));
  }

  function drawMain(turnsToo) {
    const strip = accountStrip();
    $('strip').hidden = !strip;
    if (strip) {
      $('stripText').textContent = strip.text;
      $('stripLinkText').textContent = strip.link;
      $('strip').classList.toggle('dark', strip.dark);
      $('stripLink').onclick = strip.action;
    }
    $('restoreBtn').hidden = original === null;
    const scope = $('scope');
    scope.hidden = original !== null || !$('source').value.trim();
    scope.textContent = mode === 'selection' ? t('scope.selection') : mode === 'all' ? t('scope.all') : '';
    renderLimits();
    renderChips();
    if (turnsToo) renderTurns();
    const streaming = streamingId !== null;
    // SVG elements have no hidden property; the attribute does it
    $('stopIcon').toggleAttribute('hidden', !streaming);
    $('sendIcon').toggleAttribute('hidden', streaming);
    const send = $('sendBtn');
    send.title = streaming ? t('main.stop') : t('main.sendTitle');
    send.setAttribute('aria-label', streaming ? t('main.stop') : t('main.send'));
  }

  function renderLimits() {
    const n = countedLength();
    const count = $('srcCount');
    count.textContent = n === 0 ? '' : I18N.num(n) + ' / ' + I18N.num(TEXT_LIMIT);
    count.classList.toggle('over', n > TEXT_LIMIT);
    const note = $('srcNote');
    note.hidden = n <= TEXT_LIMIT;
    if (n > TEXT_LIMIT) note.textContent = t('main.tooLong', { limit: TEXT_LIMIT, extra: n - TEXT_LIMIT });
    renderAskCount();
  }

  function renderAskCount() {
    const m = $('ask').value.length;
    const count = $('askCount');
    count.hidden = m === 0;
    count.textContent = m === 0 ? '' : I18N.num(m) + ' / ' + I18N.num(ASK_LIMIT);
    count.classList.toggle('over', m >= ASK_LIMIT);
  }

  function renderChips() {
    const n = countedLength();
    const off = n === 0 || n > TEXT_LIMIT || offline || streamingId !== null;
    const chips = $('chips');
    chips.classList.toggle('off', off);
    chips.replaceChildren(...shortcuts().map((entry, index) => el('button', {
      type: 'button', className: 'chip', textContent: entry.label, title: entry.prompt, disabled: off,
      'data-key': 'chip:' + index, onclick: () => runShortcut(entry),
    })));
    requestAnimationFrame(fitChips);
  }

  function fitChips() {
    const c = $('chips');
    const overflows = c.scrollHeight - c.clientHeight > 1;
    const atEnd = c.scrollTop + c.clientHeight >= c.scrollHeight - 2;
    c.classList.toggle('fade', overflows && !atEnd);
  }

  function renderTurns() {
    keepFocus($('thread'), drawTurns);
  }

  function drawTurns() {
    const current = selectedTurn();
    const multi = turns.length > 1;
    $('empty').hidden = turns.length > 0;
    streamWriter = null;
    const nodes = turns.map((turn, i) => {
      const sel = turn === current;
      const ok = turn.done && !turn.error;
      const streaming = streamingId === turn.id;
      // A radio's content is flattened into its name by assistive technology, so the action bar
      // sits beside the radio, not in it: its buttons stay reachable.
      return el('div', {
        className: 'turn' + (sel ? ' sel' : '') + (multi ? ' multi' : '') + (turn.error ? ' err' : ''),
        'data-id': turn.id,
      },
        el('div', { className: 'pick', role: 'radio', 'aria-checked': sel ? 'true' : 'false', tabIndex: sel ? 0 : -1,
          'data-key': 'turn:' + turn.id },
          el('div', { className: 'meta' },
            el('span', { className: 'sq' }),
            el('span', { className: 'lab', textContent: turn.label }),
            ok ? sizeTag(turn) : null,
            multi && sel ? el('span', { className: 'vtag', textContent: t('turn.selected', { i: i + 1, n: turns.length }) }) : null),
          outParagraph(turn, streaming),
          turn.cut && !turn.error ? el('p', { className: 'cut', textContent: t('turn.cut') }) : null),
        sel && ok ? actionBar(turn) : null);
    });
    $('thread').replaceChildren($('empty'), ...nodes);
  }

  function sizeTag(turn) {
    return el('span', { className: 'size', textContent: t('turn.size', { n: turn.out.length }) });
  }

  // The version that has just streamed keeps its nodes: drawn anew, a long answer would be laid
  // out again whole in one frame. Only what the end changes is changed; false when that is not
  // all (an error, a text that differs), for a whole drawing instead.
  function finishStreamed(turn) {
    const writer = streamWriter;
    if (!writer || turn.error) return false;
    const node = writer.paragraph.closest('.turn');
    if (!node || !node.isConnected || node.dataset.id !== String(turn.id)) return false;
    if (!writer.finish(turn.out)) return false;
    streamWriter = null;
    node.querySelector('.meta .lab').after(sizeTag(turn));
    if (selectedTurn() === turn) node.append(actionBar(turn));
    if (writer.wrapped()) {
      // the frame after the end's own
      joining = writer;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        writer.join();
        if (joining === writer) joining = null;
      }));
    }
    return true;
  }

  function outParagraph(turn, streaming) {
    const p = el('p', { className: 'out', dir: 'auto' });
    if (turn.error) {
      p.append(turn.error);
      return p;
    }
    const writer = answerWriter(p, streaming ? el('span', { className: 'cursor' }) : null);
    writer.append(turn.out);
    if (streaming) streamWriter = writer;
    return p;
  }

  // An answer is written as one block per line, each closed block ending with its line feed, and
  // a long line as text nodes of at most LINE_RUN characters: a streamed piece then changes only
  // the end of the last line, and the engine lays out and re-reads only that line, not the whole
  // answer. A block that ends with its line feed breaks exactly where the line feed broke the one
  // text, so the answer wraps, selects and copies as before. The cursor stays at the end.
  const LINE_RUN = 1024;
  // While an answer streams, a line longer than this has its wrapped rows but the last closed off
  // into a block of their own: lines wrap greedily, so the rows break where they did, as long as
  // the width stays (a new width rebuilds the list).
  const WRAP_AFTER = 2048;

  function answerWriter(p, cursor) {
    let line = null;
    let run = null;
    let lineChars = 0;
    let wrapWidth = null;
    const closed = [];  // [line, rows closed off it], in order
    const open = () => {
      line = el('span', { className: 'line' });
      // an empty run to start with: the line's first piece is a text change like every other
      run = document.createTextNode('');
      line.append(run);
      if (cursor) line.append(cursor);
      p.append(line);
      lineChars = 0;
    };
    const add = (text) => {
      if (run.length + text.length <= LINE_RUN || run.length === 0) run.appendData(text);
      else {
        run = document.createTextNode(text);
        line.insertBefore(run, cursor && cursor.parentNode === line ? cursor : null);
      }
      lineChars += text.length;
    };
    // The offset in the open line where its last row starts (0 when it has one row).
    const lastRowStart = () => {
      const texts = Array.from(line.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE);
      const last = run.length > 0 ? run : texts[texts.length - 1];
      const range = document.createRange();
      const top = (node, i) => {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getClientRects()[0];
        return r ? r.top : null;
      };
      const bottom = last && last.length > 0 ? top(last, last.length - 1) : null;
      if (bottom === null) return 0;
      // the rows only go down: halve over the characters for the first one on the last row
      let lo = 0;
      let hi = lineChars - 1;
      const at = (offset) => {
        for (const n of texts) {
          if (offset < n.length) return top(n, offset);
          offset -= n.length;
        }
        return null;
      };
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        const y = at(mid);
        if (y !== null && y >= bottom - 1) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    };
    const closeRows = () => {
      const width = p.clientWidth;
      const cut = lastRowStart();
      if (cut <= 0 || width === 0) return;
      const rows = el('span', { className: 'line' });
      let left = cut;
      while (left > 0) {
        const n = line.firstChild;
        if (n.length > left) n.splitText(left);
        left -= n.length;
        rows.append(n);
      }
      line.before(rows);
      closed.push([line, rows]);
      run = cursor && cursor.parentNode === line ? cursor.previousSibling : line.lastChild;
      if (!run || run.nodeType !== Node.TEXT_NODE) {
        run = document.createTextNode('');
        line.prepend(run);
      }
      lineChars -= cut;
      wrapWidth = width;
    };
    open();
    return {
      append(text) {
        let from = 0;
        for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', from)) {
          add(text.slice(from, at + 1));
          open();
          from = at + 1;
        }
        if (from < text.length) add(text.slice(from));
      },
      // Once per frame while streaming: false when the rows closed off no longer fit the width.
      settle() {
        if (wrapWidth !== null && p.clientWidth !== wrapWidth) return false;
        if (lineChars > WRAP_AFTER) closeRows();
        return true;
      },
      // Rows closed off join their next block when a selection is copied: copy it as text.
      wrapped: () => wrapWidth !== null,
      // The end of the stream: the cursor goes and the text is trimmed to `text`, as a drawing
      // of it would be; false when the text is not `text` then. The rows closed off stay until
      // join().
      finish(text) {
        if (cursor) cursor.remove();
        const texts = [];
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n);
        for (const n of texts) {
          n.data = n.data.replace(/^\s+/, '');
          if (n.length > 0) break;
        }
        for (const n of texts.slice().reverse()) {
          n.data = n.data.replace(/\s+$/, '');
          if (n.length > 0) break;
        }
        // lines left empty at either end, as a drawing of the trimmed text has none; a line whose
        // rows are closed off gets them back at join()
        const owners = new Set(closed.map(([owner]) => owner));
        const empty = (l) => l && l.textContent === '' && !owners.has(l);
        for (let l = p.firstElementChild; empty(l); l = p.firstElementChild) l.remove();
        for (let l = p.lastElementChild; empty(l); l = p.lastElementChild) l.remove();
        return p.textContent === text;
      },
      // The rows closed off go back into their lines, which then wrap at any width. Laying out a
      // long line whole takes a frame of its own; at the same width nothing on screen changes.
      join() {
        const back = new Map();
        for (const [owner, rows] of closed.splice(0)) {
          back.set(owner, (back.get(owner) || []).concat(Array.from(rows.childNodes)));
          rows.remove();
        }
        for (const [owner, nodes] of back) owner.prepend(...nodes);
        wrapWidth = null;
      },
      paragraph: p,
    };
  }

  function focusSelectedTurn() {
    const node = $('thread').querySelector('.turn.sel .pick');
    if (node) node.focus();
  }

  // The rows closed off a streaming line are blocks, and a copied selection would break the line
  // between them: a selection within that answer is copied as its text.
  function onCopy(event) {
    const sel = window.getSelection();
    const writer = streamWriter || joining;
    if (!writer || !writer.wrapped() || !sel || sel.rangeCount === 0 || !event.clipboardData) return;
    const range = sel.getRangeAt(0);
    const p = writer.paragraph;
    if (!p.contains(range.startContainer) || !p.contains(range.endContainer)) return;
    event.clipboardData.setData('text/plain', range.toString());
    event.preventDefault();
  }

  function onTurnClick(event) {
    const node = event.target.closest('.turn');
    if (!node || event.target.closest('button')) return;
    const sel = window.getSelection();
    if (sel && !sel.isCollapsed && sel.toString() !== '') return;
    selected = Number(node.dataset.id);
    renderTurns();
    focusSelectedTurn();
  }

  function onTurnKey(event) {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    const node = event.target;
    if (!node.classList || !node.classList.contains('pick')) return;
    event.preventDefault();
    const index = turns.findIndex((x) => x.id === Number(node.closest('.turn').dataset.id));
    const next = Math.min(turns.length - 1, Math.max(0, index + (event.key === 'ArrowUp' ? -1 : 1)));
    selected = turns[next].id;
    renderTurns();
    focusSelectedTurn();
  }

  function scrollDown() {
    const thread = $('thread');
    thread.scrollTop = thread.scrollHeight;
  }

  function actionBar(turn) {
    const bar = el('div', { className: 'bar' });
    if (canReplace) {
      bar.append(el('button', { type: 'button', className: 'plain replace accent', 'data-key': 'replace:' + turn.id,
        onclick: () => replace(turn) },
        el('span', { textContent: t(mode === 'none' ? 'turn.insert' : 'turn.replace') }),
        el('span', { className: 'k', textContent: isMac ? '⌘↵' : 'Ctrl+↵' })));
    }
    let copiedTimer = null;
    const copy = el('button', { type: 'button', className: 'plain sec', textContent: t('turn.copy'), 'data-key': 'copy:' + turn.id });
    copy.onclick = async () => {
      try {
        await invoke('copy_text', { text: turn.out });
      } catch (_) {
        return;
      }
      copy.textContent = t('turn.copied');
      clearTimeout(copiedTimer);
      copiedTimer = setTimeout(() => { copy.textContent = t('turn.copy'); }, COPIED_MS);
    };
    const use = el('button', {
      type: 'button', className: 'plain sec', textContent: t('turn.use'), title: t('turn.useTitle'),
      'data-key': 'use:' + turn.id,
      onclick: () => {
        if (original === null) original = $('source').value;
        $('source').value = turn.out;
        renderMain();
      },
    });
    bar.append(copy, use, el('span', { className: 'grow' }));
    return bar;
  }

  function runShortcut(entry) {
    if ($('source').value.trim()) send(entry.label, entry.prompt, null);
  }

  function firstMessage(text, instruction) {
    if (!text) return 'My text field is empty. Write this for me: ' + instruction;
    return 'Here is my text:\n"""\n' + text + '\n"""\n\n' + instruction;
  }

  async function send(label, instruction, base) {
    if (streamingId !== null || offline || countedLength() > TEXT_LIMIT) return;
    const text = $('source').value.trim();
    const messages = base
      ? base.messages.concat([{ role: 'user', content: instruction }])
      : [{ role: 'user', content: firstMessage(text, instruction) }];
    const turn = { id: nextId++, label, out: '', messages, error: '', done: false, cut: false };
    turns.push(turn);
    selected = turn.id;
    streamingId = turn.id;
    renderMain();
    scrollDown();

    const channel = new bridge.Channel();
    // A piece goes straight into the streamed version's text, one change for assistive
    // technology; rebuilding the versions per piece made the text late and noisy.
    let scrollPending = false;
    channel.onmessage = (message) => {
      if (!message) return;
      if (message.type === 'cut') {
        turn.cut = true;
        const pick = streamingId === turn.id && streamWriter ? streamWriter.paragraph.parentNode : null;
        if (pick && !pick.querySelector('.cut')) pick.append(el('p', { className: 'cut', textContent: t('turn.cut') }));
      } else if (message.type === 'delta') {
        const piece = typeof message.text === 'string' ? message.text : '';
        turn.out += piece;
        if (!piece || streamingId !== turn.id || !streamWriter) return;
        streamWriter.append(piece);
        if (!scrollPending) {
          scrollPending = true;
          requestAnimationFrame(() => {
            scrollPending = false;
            if (streamWriter && !streamWriter.settle()) renderTurns();
            scrollDown();
          });
        }
      }
    };

    try {
      await invoke('chat', { messages, onEvent: channel });
      turn.out = turn.out.trim();
      if (!turn.out) {
        turn.error = t(streamingId === turn.id ? 'turn.empty' : 'turn.stopped');
      } else {
        turn.messages = messages.concat([{ role: 'assistant', content: turn.out }]);
      }
    } catch (error) {
      turn.error = errorText(error);
      const code = error && error.code;
      if (code === 'offline') offline = true;
      if (code === 'signed_out') refreshAccount();
    }
    turn.done = true;
    const streamed = streamingId === turn.id;
    if (streamed) streamingId = null;
    const kept = streamed && finishStreamed(turn);
    renderMain(!kept);
    scrollDown();
  }

  function stop() {
    fire('stop_chat');
    streamingId = null;
    renderMain();
  }

  function replace(turn) {
    if (turn && canReplace && turn.done && !turn.error) fire('replace_text', { text: turn.out });
  }

  function restore() {
    if (original === null) return;
    $('source').value = original;
    original = null;
    renderMain();
  }

  function onAsk(event) {
    event.preventDefault();
    if (streamingId !== null) {
      stop();
      return;
    }
    const ask = $('ask');
    const q = ask.value.trim();
    if (!q) return;
    ask.value = '';
    renderAskCount();
    const base = selectedTurn();
    const points = Array.from(q);
    const question = points.length <= ASK_LABEL_CODE_POINTS
      ? q : points.slice(0, ASK_LABEL_CODE_POINTS).join('') + '…';
    send(t('main.askLabel', { question }), q, base && base.done && !base.error ? base : null);
  }

  function startOpening(p) {
    if (streamingId !== null) stop();
    turns = [];
    selected = null;
    original = null;
    mode = typeof p.mode === 'string' ? p.mode : 'none';
    canReplace = p.canReplace === true;
    $('source').value = typeof p.text === 'string' ? p.text : '';
    $('ask').value = '';
  }

  // The panel shows while the host still takes the new text: nothing of the
  // last opening may be on screen meanwhile.
  function onAssistantOpening() {
    startOpening({});
    view = 'main';
    editing = null;
    render();
  }

  function onAssistantOpen(payload) {
    startOpening(payload && typeof payload === 'object' ? payload : {});
    showView('main');
    if (account === null || Date.now() - lastAccountCheck > ACCOUNT_RECHECK_MS) refreshAccount();
  }

  // The Latin letter a shortcut key stands for: the key's own value on Latin
  // layouts (so Y of a QWERTZ keyboard stays Y), else the physical key, as
  // Cyrillic, Greek, Hebrew and Arabic layouts never produce Latin letters.
  function letterOf(event) {
    if (/^[a-z]$/i.test(event.key)) return event.key.toLowerCase();
    const m = /^Key([A-Z])$/.exec(event.code || '');
    return m ? m[1].toLowerCase() : '';
  }

  function onKey(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      hide();
      return;
    }
    if (currentView() !== 'main') return;
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && event.key === 'Enter') {
      event.preventDefault();
      replace(selectedTurn());
    } else if (ctrl && !event.shiftKey && letterOf(event) === 'z'
      && original !== null && document.activeElement !== $('source')) {
      event.preventDefault();
      restore();
    }
  }

  // Settings view

  function ownName(code) {
    const entry = I18N.LANGS.find((l) => l[0] === code);
    return entry ? entry[1] : code;
  }

  function radio(key, props, chosen, onclick, ...children) {
    return el('button', Object.assign({ type: 'button', className: 'plain', role: 'radio',
      'aria-checked': chosen ? 'true' : 'false', 'data-key': key, onclick }, props), ...children);
  }

  function renderSettings() {
    keepFocus($('settingsView'), drawSettings);
  }

  function drawSettings() {
    renderAccountSection();
    renderLanguages();

    const appearance = settings.appearance || 'system';
    $('modes').replaceChildren(...MODES.map((m) => radio('mode:' + m.id, {}, m.id === appearance, () => {
      savePrefs({ appearance: m.id }).catch(() => {});
      renderSettings();
    }, icon(m.icon, 14, 2.2), el('span', { textContent: t('mode.' + m.id) }))));
    const known = MODES.some((m) => m.id === appearance);
    $('modeHint').textContent = t('mode.' + (known ? appearance : 'system') + '.hint');

    const currentTheme = PENVASTO.theme(settings.theme);
    $('themeName').textContent = t('theme.' + currentTheme.id);
    $('themes').replaceChildren(...PENVASTO.THEMES.map((th) => {
      const name = t('theme.' + th.id);
      const b = radio('theme:' + th.id, { 'aria-label': name, title: name }, th === currentTheme, () => {
        savePrefs({ theme: th.id }).catch(() => {});
        renderSettings();
      }, icon('M20 6 9 17l-5-5', 14, 3));
      b.style.background = th.fill;
      b.style.color = th.on;
      return b;
    }));

    const on = settings.showBubble === true;
    $('showBubble').checked = on;
    $('iconSect').hidden = !on;
    const currentIcon = PENVASTO.icon(settings.cursorIcon);
    $('iconName').textContent = t('icon.' + currentIcon.id);
    $('icons').replaceChildren(...PENVASTO.ICONS.map((ic) => {
      const name = t('icon.' + ic.id);
      return radio('icon:' + ic.id, { 'aria-label': name, title: name }, ic === currentIcon, () => {
        savePrefs({ cursorIcon: ic.id }).catch(() => {});
        renderSettings();
      }, svg(PENVASTO.iconSvg(ic.id, 30)));
    }));
    $('iconPreview').replaceChildren(svg(PENVASTO.iconSvg(settings.cursorIcon, 20, 2.4)));

    renderHiddenApps();

    $('permRow').hidden = settings.needsPermission !== true;
    $('permOk').hidden = settings.trusted !== true;
    $('permBtn').hidden = settings.trusted === true;
  }

  function renderAccountSection() {
    $('accountSect').hidden = !accountsOn();
    if (signedOut) {
      $('accountBadge').textContent = t('acct.signedOut');
      $('accountDetail').textContent = t('acct.signInToUse');
      $('signOutBtn').textContent = t('settings.signIn');
    } else {
      $('accountBadge').textContent = '';
      $('accountDetail').textContent = account && typeof account.email === 'string' ? account.email : '';
      $('signOutBtn').textContent = t('settings.signOut');
    }
  }

  function renderLanguages() {
    const select = $('langSelect');
    const auto = el('option', { value: '', textContent: t('settings.languageAuto', { language: ownName(I18N.systemLang()) }) });
    const options = I18N.LANGS.map(([code, name]) => el('option', { value: code, textContent: name, lang: code }));
    select.replaceChildren(auto, ...options);
    // A stored code without a table leaves the texts on the computer's
    // language, which is what Automatic names.
    const stored = typeof settings.language === 'string' ? settings.language : '';
    select.value = I18N.LANGS.some(([code]) => code === stored) ? stored : '';
  }

  function renderHiddenApps() {
    const apps = Array.isArray(settings.hiddenApps) ? settings.hiddenApps : [];
    const items = apps.map((app) => el('li', {}, el('span', { textContent: app.name }),
      el('button', {
        type: 'button', className: 'plain', 'aria-label': t('settings.removeApp', { app: app.name }),
        title: t('settings.showInApp', { app: app.name }), onclick: () => setAppHidden(app, false),
      }, icon('M18 6 6 18M6 6l12 12', 11, 2.6))));
    const current = settings.currentApp;
    if (current && typeof current === 'object' && !apps.some((a) => a.id === current.id)) {
      items.push(el('li', { className: 'add' }, el('button', {
        type: 'button', className: 'plain', textContent: t('settings.hideInApp', { app: current.name }),
        onclick: () => setAppHidden(current, true),
      })));
    }
    $('hiddenApps').replaceChildren(...items);
  }

  async function setAppHidden(app, hidden) {
    try {
      await invoke('set_app_hidden', { id: app.id, name: app.name, hidden });
    } catch (_) {
      return;
    }
    await reloadSettings();
  }

  async function onLanguageChange() {
    try {
      await savePrefs({ language: $('langSelect').value });
    } catch (_) {
      return;
    }
    await reloadSettings();
  }

  // Shortcut editor

  // A row moved to an end has its arrow that way disabled: its other arrow
  // keeps the focus on the row.
  function renderShortcuts() {
    keepFocus($('shortcutsView'), drawShortcuts, (key) => {
      const other = key.replace(/:(up|down)$/, (_, way) => (way === 'up' ? ':down' : ':up'));
      return other !== key ? byKey($('scList'), other) : null;
    });
  }

  function drawShortcuts() {
    const list = shortcuts();
    $('editor').hidden = editing === null;
    $('newShortcut').hidden = editing !== null || list.length >= MAX_SHORTCUTS;
    $('countNote').textContent = t('shortcuts.count', { n: list.length, max: MAX_SHORTCUTS });
    const ids = new Set(list.map((x) => x.id));
    // A new entry being written holds a place: filling the list up under it
    // would take the list past its limit on save.
    $('restoreDefaults').hidden = editing === 'new' || defaultShortcuts().every((d) => ids.has(d.id));

    const ideas = $('ideas');
    ideas.hidden = editing !== 'new';
    if (editing === 'new') {
      const buttons = [];
      for (let i = 1; i <= IDEA_COUNT; i++) {
        buttons.push(el('button', {
          type: 'button', textContent: t('idea.' + i + '.label'),
          onclick: () => {
            $('sc-name').value = t('idea.' + i + '.label');
            $('sc-prompt').value = t('idea.' + i + '.prompt');
          },
        }));
      }
      ideas.replaceChildren(el('span', { textContent: t('shortcuts.ideas') }), ...buttons);
    } else {
      ideas.replaceChildren();
    }

    $('scList').replaceChildren(...list.map((entry, index) => {
      const tool = (name, key, paths, stroke, disabled, onclick) => {
        const text = t(key, { name: entry.label });
        return el('button', { type: 'button', className: 'plain ico sm', 'aria-label': text, title: text, disabled,
          'data-key': 'sc:' + entry.id + ':' + name, onclick }, icon(paths, 14, stroke));
      };
      return el('li', { className: editing === entry.id ? 'editing' : '' },
        el('span', { className: 'num', textContent: I18N.num(index + 1) }),
        el('div', { className: 'txt' },
          el('b', { dir: 'auto', textContent: entry.label }),
          el('span', { dir: 'auto', textContent: entry.prompt })),
        el('div', { className: 'tools' },
          tool('up', 'shortcuts.moveUp', 'm18 15-6-6-6 6', 2.4, index === 0, () => move(index, -1)),
          tool('down', 'shortcuts.moveDown', 'm6 9 6 6 6-6', 2.4, index === list.length - 1, () => move(index, 1)),
          tool('edit', 'shortcuts.edit', ['M12 20h9', 'M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4Z'], 2.2, false, () => startEdit(entry)),
          tool('delete', 'shortcuts.delete', 'M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14', 2.2, false, () => remove(index))));
    }));
  }

  function move(index, by) {
    const copy = shortcuts().slice();
    const [entry] = copy.splice(index, 1);
    copy.splice(index + by, 0, entry);
    setShortcuts(copy);
  }

  function remove(index) {
    const list = shortcuts();
    const hadFocus = $('scList').contains(document.activeElement);
    if (editing === list[index].id) editing = null;
    setShortcuts(list.filter((_, i) => i !== index));
    // the row that takes the deleted one's place, so that a keyboard user can go on
    if (!hadFocus) return;
    const rows = $('scList').children;
    const row = rows[Math.min(index, rows.length - 1)];
    (row ? row.querySelector('.tools button:last-child') : $('newShortcut')).focus();
  }

  function startEdit(entry) {
    editing = entry ? entry.id : 'new';
    $('editTitle').textContent = t(entry ? 'shortcuts.editTitle' : 'shortcuts.new');
    $('sc-name').value = entry ? entry.label : '';
    $('sc-prompt').value = entry ? entry.prompt : '';
    renderShortcuts();
    // the form stands right under the page head: scroll up to it, which may
    // be far from the row that opened it
    $('shortcutsView').querySelector('.scroll').scrollTop = 0;
    $('sc-name').focus();
  }

  function onEditorSubmit(event) {
    event.preventDefault();
    const label = $('sc-name').value.trim();
    const prompt = $('sc-prompt').value.trim();
    if (!label || !prompt) return;
    const list = shortcuts();
    // the list may have filled up meanwhile (a reload): the form stays, nothing is lost
    if (editing === 'new' && list.length >= MAX_SHORTCUTS) return;
    const next = editing === 'new'
      ? list.concat([{ id: 'c' + Date.now(), label, prompt }])
      : list.map((x) => (x.id === editing ? { id: x.id, label, prompt } : x));
    const saved = editing === 'new' ? next[next.length - 1].id : editing;
    editing = null;
    setShortcuts(next);
    focusRow(saved);
  }

  function cancelEdit() {
    const was = editing;
    editing = null;
    renderShortcuts();
    focusRow(was);
  }

  function restoreDefaults() {
    const list = shortcuts();
    const ids = new Set(list.map((x) => x.id));
    const missing = defaultShortcuts().filter((d) => !ids.has(d.id));
    setShortcuts(list.concat(missing).slice(0, MAX_SHORTCUTS));
    if (missing.length > 0) focusRow(missing[0].id);
  }

  // The editor and the restore link go away under the focus: a row's edit
  // button (else the new-shortcut row, else Done) takes it.
  function focusRow(id) {
    if (!focusLost()) return;
    const target = [byKey($('scList'), 'sc:' + id + ':edit'), $('newShortcut'), $('doneShortcuts')]
      .find((node) => node && focusable(node));
    if (target) target.focus();
  }

  function setShortcuts(list) {
    const clean = list.map((x) => ({ id: x.id, label: x.label, prompt: x.prompt }));
    savePrefs({ shortcuts: clean }).catch(() => {});
    renderShortcuts();
  }

  // Wiring

  function on(id, type, handler) {
    $(id).addEventListener(type, handler);
  }

  function wire() {
    bridge.listen('assistant-opening', () => onAssistantOpening());
    bridge.listen('assistant-open', (e) => onAssistantOpen(e.payload));
    bridge.listen('show-view', (e) => {
      showView(e.payload);
      refreshAccount();
    });
    bridge.listen('trust-changed', () => reloadSettings());
    bridge.listen('account-changed', () => refreshAccount());
    bridge.listen('sign-in-failed', () => {
      waiting = false;
      $('signInError').textContent = t('signedOut.tooLong');
      $('signInError').hidden = false;
      render();
    });
    window.addEventListener('online', () => refreshAccount());
    window.addEventListener('offline', () => {
      offline = true;
      render();
    });

    on('settingsBtn', 'click', () => showView(view === 'settings' ? 'main' : 'settings'));
    on('closeBtn', 'click', hide);
    on('manageBtn', 'click', () => showView('shortcuts'));
    for (const id of ['doneShortcuts', 'backBtn', 'saveBtn']) on(id, 'click', () => showView('main'));
    on('startBtn', 'click', () => {
      view = 'main';
      fire('finish_onboarding');
    });
    on('signInBtn', 'click', () => signIn($('signInBtn')));
    on('reopenBtn', 'click', () => signIn($('reopenBtn')));
    on('cancelSignInBtn', 'click', () => {
      fire('cancel_sign_in');
      waiting = false;
      render();
    });
    on('signOutBtn', 'click', () => { signOutOrIn(); });
    on('allowBtn', 'click', () => fire('request_permission'));
    on('permBtn', 'click', () => fire('request_permission'));
    for (const node of document.querySelectorAll('[data-site]')) {
      node.addEventListener('click', () => openSite(node.getAttribute('data-site')));
    }
    document.addEventListener('keydown', onKey);
    document.addEventListener('copy', onCopy);
    document.addEventListener('keydown', wrapTab);

    on('source', 'input', renderMain);
    on('ask', 'input', renderAskCount);
    on('composer', 'submit', onAsk);
    on('restoreBtn', 'click', restore);
    on('chips', 'scroll', fitChips);
    new ResizeObserver(fitChips).observe($('chips'));
    on('thread', 'click', onTurnClick);
    on('thread', 'keydown', onTurnKey);

    on('langSelect', 'change', onLanguageChange);
    on('showBubble', 'change', () => {
      savePrefs({ showBubble: $('showBubble').checked }).catch(() => {});
      renderSettings();
    });

    on('editor', 'submit', onEditorSubmit);
    on('cancelEdit', 'click', cancelEdit);
    on('newShortcut', 'click', () => startEdit(null));
    on('restoreDefaults', 'click', restoreDefaults);
  }

  $('ask').maxLength = ASK_LIMIT;
  wire();
  loadSettings().catch(() => {}).then(refreshAccount);
})();
