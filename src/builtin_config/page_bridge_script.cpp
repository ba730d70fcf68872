#include "builtin_config/page_bridge_script.hpp"

namespace penvasto {

// Runs at document start in the main world of every page the shell serves,
// before any page script. Wire format to the host (one JSON text per
// message): {"id", "cmd", "args"} or {"id", "cmd", "bytes"} for a call,
// {"loaded": true} once the page's scripts have run. The host answers through
// the frozen __PENVASTO_HOST__ object; everything it sends for one page goes
// through that page's queue in order, so a channel's messages always come
// before the settling of the call that carries it.
std::string_view page_bridge_script() {
    return R"js((() => {
  'use strict';
  if (window.__PENVASTO_BRIDGE__ || !window.webkit || !window.webkit.messageHandlers
      || !window.webkit.messageHandlers.penvasto) return;
  const port = window.webkit.messageHandlers.penvasto;
  const post = (message) => port.postMessage(JSON.stringify(message));
  const pending = new Map();
  const channels = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() { return { __channel__: this.id }; }
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      const message = { id, cmd };
      let used = [];
      if (args instanceof ArrayBuffer) {
        message.bytes = Array.from(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = args === undefined ? {} : args;
        if (args && typeof args === 'object') used = Object.values(args).filter((v) => v instanceof Channel);
      }
      const done = (settle) => (value) => {
        for (const c of used) channels.delete(c.id);
        settle(value);
      };
      pending.set(id, { resolve: done(resolve), reject: done(reject) });
      try {
        post(message);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, handler) {
    const name = String(event);
    let set = handlers.get(name);
    const first = !set;
    if (first) {
      set = new Set();
      handlers.set(name, set);
    }
    set.add(handler);
    const unlisten = () => {
      set.delete(handler);
      if (set.size === 0 && handlers.get(name) === set) {
        handlers.delete(name);
        invoke('event:unlisten', { event: name }).catch(() => {});
      }
    };
    if (!first) return Promise.resolve(unlisten);
    return invoke('event:listen', { event: name }).then(() => unlisten, (error) => {
      set.delete(handler);
      if (set.size === 0) handlers.delete(name);
      throw error;
    });
  }

  Object.defineProperty(window, '__PENVASTO_HOST__', {
    value: Object.freeze({
      settle(id, ok, value) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        (ok ? call.resolve : call.reject)(value);
      },
      message(id, value) {
        const channel = channels.get(id);
        if (channel) channel.onmessage(value);
      },
      event(name, payload) {
        const set = handlers.get(name);
        if (!set) return;
        for (const handler of Array.from(set)) {
          try { handler({ event: name, payload }); } catch (e) { console.error(e); }
        }
      },
    }),
  });
  Object.defineProperty(window, '__PENVASTO_BRIDGE__', { value: { invoke, Channel, listen }, enumerable: true });

  // The borderless panel moves by its marked header; buttons inside it do not
  // carry the mark, so pressing them never starts a move.
  const dragRegion = (e) => e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-drag-region');
  window.addEventListener('mousedown', (e) => {
    if (dragRegion(e) && e.detail < 2) invoke('window:start_drag', {}).catch(() => {});
  }, true);
  window.addEventListener('dblclick', (e) => {
    if (dragRegion(e)) invoke('window:toggle_maximize', {}).catch(() => {});
  }, true);
  document.addEventListener('DOMContentLoaded', () => post({ loaded: true }), { once: true });
})();
)js";
}

}  // namespace penvasto
