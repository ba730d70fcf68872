'use strict';
// The page bridge as the tests play the host: runs in the page before its
// scripts (as the host's user script does), records every invoke, answers
// from a small host model, and lets the test emit events, feed channels and
// settle held calls.

function installFakeBridge() {
  // The test puts the host's state in the page address; pages without it get no bridge.
  const match = /#fake=(.*)$/.exec(location.href);
  if (!match) return;
  const config = JSON.parse(decodeURIComponent(match[1]));
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const state = {
    settings: clone(config.settings),
    account: clone(config.account),
    calls: [],
    listeners: {},
    channels: [],
    held: [],
    hold: new Set(config.hold || []),
    fail: clone(config.fail || {}),
  };

  // The page reports policy violations to the console, where the test fails on them.
  document.addEventListener('securitypolicyviolation', (e) => {
    console.error('policy violation: ' + e.violatedDirective + ' blocked ' + (e.blockedURI || 'inline'));
  });

  if (config.onLine === false) {
    Object.defineProperty(navigator, 'onLine', { get: () => false });
  }

  if (config.languages) {
    Object.defineProperty(navigator, 'languages', { get: () => config.languages.slice() });
    Object.defineProperty(navigator, 'language', { get: () => config.languages[0] });
  }

  // Each finished load of the texts sets the root's lang; the panel renders in
  // the same task, so a test that saw the count grow sees the render too.
  const fake = { loads: 0 };
  new MutationObserver((records) => { fake.loads += records.length; })
    .observe(document, { attributes: true, attributeFilter: ['lang'], subtree: true });

  class Channel {
    constructor() {
      this.id = state.channels.length;
      this.onmessage = null;
      state.channels.push(this);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }

  function host(name, args) {
    const settings = state.settings;
    switch (name) {
      case 'get_settings':
        return clone(settings);
      case 'get_account':
        if (state.account && state.account.error) throw clone(state.account.error);
        return clone(state.account);
      case 'save_prefs': {
        const prefs = args.prefs;
        if (prefs && typeof prefs === 'object' && !Array.isArray(prefs)) {
          for (const key of ['showBubble', 'appearance', 'theme', 'cursorIcon', 'language']) {
            if (key in prefs) settings[key] = prefs[key];
          }
          if ('shortcuts' in prefs) settings.shortcuts = prefs.shortcuts;
        }
        for (const fn of state.listeners['prefs-changed'] || []) setTimeout(() => fn({ event: 'prefs-changed', payload: null }), 0);
        return null;
      }
      case 'set_app_hidden': {
        const list = settings.hiddenApps.filter((a) => a.id !== args.id);
        if (args.hidden) list.push({ id: args.id, name: args.name });
        settings.hiddenApps = list;
        return null;
      }
      default:
        return null;
    }
  }

  function invoke(name, args) {
    state.calls.push({ name, args: clone(args) });
    if (state.hold.has(name)) {
      return new Promise((resolve, reject) => state.held.push({ name, resolve, reject }));
    }
    if (Object.prototype.hasOwnProperty.call(state.fail, name)) return Promise.reject(clone(state.fail[name]));
    try {
      return Promise.resolve(host(name, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function listen(event, handler) {
    (state.listeners[event] = state.listeners[event] || []).push(handler);
    return Promise.resolve(() => {
      state.listeners[event] = state.listeners[event].filter((h) => h !== handler);
    });
  }

  window.__PENVASTO_BRIDGE__ = { invoke, Channel, listen };

  window.__fake = Object.assign(fake, {
    state,
    calls: (name) => clone(state.calls.filter((c) => !name || c.name === name)),
    clearCalls: () => { state.calls.length = 0; },
    emit: (event, payload) => {
      for (const fn of state.listeners[event] || []) fn({ event, payload });
    },
    send: (id, message) => {
      const channel = state.channels[id === undefined ? state.channels.length - 1 : id];
      channel.onmessage(message);
    },
    // Settles the oldest held call of that name.
    settle: (name, ok, value) => {
      const i = state.held.findIndex((h) => h.name === name);
      if (i < 0) throw new Error('no held call of ' + name);
      const [h] = state.held.splice(i, 1);
      if (ok) h.resolve(value); else h.reject(value);
    },
    heldCount: (name) => state.held.filter((h) => h.name === name).length,
    setHold: (name, on) => { if (on) state.hold.add(name); else state.hold.delete(name); },
    setFail: (name, value) => { if (value === undefined) delete state.fail[name]; else state.fail[name] = value; },
    setAccount: (account) => { state.account = account; },
    setSettings: (patch) => Object.assign(state.settings, patch),
  });
}

module.exports = { installFakeBridge };
