#include "builtin_config/page_bridge_script.hpp"

#include <array>
#include <string>

#include "system/random_bytes.hpp"

namespace penvasto {
namespace {

// Runs at document start in the main world of every page the shell serves,
// before any page script. Wire format to the host (one JSON text per
// message): {"id", "cmd", "args"} or {"id", "cmd", "bytes"} for a call,
// {"loaded": true} once the page's scripts have run, {"barrier": n} when the
// host asks for it. Both ways go through the bridge path of the page's own
// origin, one message a line. A POST carries what queued up while the one
// before was on its way, as much of it as fits in kMaxBridgePost bytes, one at
// a time, so the host reads the messages in the order they were posted; a
// larger message goes alone in pieces, one post each, and one larger than
// kMaxBridgeMessage is refused here, with its reason, and never sent. Each
// request carries the host's key, each post a text body; the host answers 204 when it
// took every message, 200 with [[place, reason], ...] for the messages of the
// post it could not read (their calls have no other answer), or an error
// status with its reason, which rejects every call of the post.
// The response to one GET stays open and brings what the host sends:
// ["settle", id, ok, value], ["message", channel, value], ["event", name,
// payload] or ["barrier", n], in the order the host gave them, so a channel's
// messages always come before the settling of the call that carries it.
// Neither way runs script text from the host.
constexpr std::string_view kHead = R"js((() => {
  'use strict';
  if (window.__PENVASTO_BRIDGE__) return;
  const endpoint = '/.bridge';
  const fetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const asText = String;
  const create = Object.create;
  const key = ')js";

constexpr std::string_view kKeyPlaceholder = "@@bridge-key@@";

constexpr std::string_view kAfterKey = R"js(';
  const most = )js";

constexpr std::string_view kBody = R"js(;  // bytes of one message
  const piece = )js";

constexpr std::string_view kTail = R"js(;  // bytes of one post
  const part = ')js";

constexpr std::string_view kKeyName = R"js(';
  const keyHeader = ')js";

constexpr std::string_view kEnd = R"js(';
  const ascii = /^[\x00-\x7f]*$/;
  const encoder = new TextEncoder();
  const sizeOf = (text) => (ascii.test(text) ? text.length : encoder.encode(text).length);
  // As many decimals as tell it from the limit: 16.00004, never a rounded 16.
  const mib = (bytes) => {
    let digits = 1;
    while (digits < 6 && Number((bytes / 1048576).toFixed(digits)) * 1048576 <= most) ++digits;
    return (bytes / 1048576).toFixed(digits);
  };
  // Every request carries the key, in objects without a prototype, so no getter another script
  // put on Object.prototype sees it; a post's body is always text.
  const ask = (method, body, position) => {
    const headers = create(null);
    headers[keyHeader] = key;
    if (position) headers[part] = position;
    const init = create(null);
    init.method = method;
    if (method === 'POST') init.body = asText(body);
    init.headers = headers;
    init.cache = 'no-store';
    return fetch(endpoint, init);
  };
  const send = (body, position) => ask('POST', body, position);
  // At most `units` UTF-16 units a piece, never between the two halves of a surrogate pair.
  const split = (text, units) => {
    const pieces = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(at + units, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) --end;
      pieces.push(text.slice(at, end));
      at = end;
    }
    return pieces;
  };
  let queued = [];  // [text, its size in UTF-8, call id or 0]
  let sending = false;
  const flush = () => {
    if (sending || queued.length === 0) return;
    sending = true;
    let posts;
    let ids;
    if (queued[0][1] > piece) {
      const [text, size, id] = queued.shift();
      // A unit is at most 3 bytes in UTF-8 (a pair of them 4).
      posts = split(text, size === text.length ? piece : Math.floor(piece / 3));
      ids = [id];
    } else {
      let size = queued[0][1];
      let count = 1;
      while (count < queued.length && size + 1 + queued[count][1] <= piece) size += 1 + queued[count++][1];
      const batch = queued.slice(0, count);
      queued = count === queued.length ? [] : queued.slice(count);
      posts = [batch.map(([text]) => text).join('\n')];
      ids = batch.map(([, , id]) => id);
    }
    const refuse = (id, why) => { if (id) settleCall(id, false, 'the program did not take the message: ' + why); };
    const failed = (why) => { for (const id of ids) refuse(id, why); };
    // The messages the host could not read, by their place in the post.
    const unread = (text) => { for (const [at, why] of parse(text)) refuse(ids[posts.length > 1 ? 0 : at], why); };
    const next = (i) => {
      if (i === posts.length) return undefined;
      const position = posts.length === 1 ? '' : i === 0 ? 'start' : i === posts.length - 1 ? 'end' : 'more';
      return send(posts[i], position).then((r) => {
        if (r.status === 204) return next(i + 1);
        return r.text().then((text) => (r.ok ? unread(text) : failed(text || r.status)));
      });
    };
    next(0).catch((e) => failed(String(e))).finally(() => { sending = false; flush(); });
  };
  const post = (message, id = 0) => {
    const text = stringify(message);
    const size = sizeOf(text);
    if (size > most) throw `${message.cmd}: the call is ${mib(size)} MiB, more than the ${most / 1048576} MiB the program takes`;
    queued.push([text, size, id]);
    flush();
  };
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
        post(message, id);
      } catch (e) {
        settleCall(id, false, String(e));
      }
    });
  }

  function settleCall(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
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

  const incoming = {
    settle: settleCall,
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
    // Ordered with nothing the page posts, so it does not wait behind them (the host shows the
    // window on it, or after a while without it).
    barrier(token) {
      send(stringify({ barrier: token }), '').catch(() => {});
    },
  };
  const take = (text) => {
    for (const line of text.split('\n')) {
      if (!line) continue;
      try {
        const [kind, ...rest] = parse(line);
        if (Object.hasOwn(incoming, kind)) incoming[kind](...rest);
      } catch (e) { console.error(e); }
    }
  };
  // The host's lines come on one response that stays open; one that ends is opened again, a
  // refused or failed one a little later, never in a tight loop.
  const receive = () => ask('GET')
    .then((r) => {
      if (!r.ok || !r.body) throw new Error('bridge ' + r.status);
      const reader = r.body.getReader();
      const decoder = new TextDecoder();
      let rest = '';
      const next = () => reader.read().then(({ done, value }) => {
        if (done) return;
        rest += decoder.decode(value, { stream: true });
        const end = rest.lastIndexOf('\n');
        if (end >= 0) {
          take(rest.slice(0, end));
          rest = rest.slice(end + 1);
        }
        return next();
      });
      return next();
    })
    .then(() => receive(), () => setTimeout(receive, 250));
  receive();

  Object.defineProperty(window, '__PENVASTO_BRIDGE__', { value: { invoke, Channel, listen }, enumerable: true });

  // The borderless panel moves by its marked header; buttons inside it do not
  // carry the mark, so pressing them never starts a move.
  // The window manager takes the pointer once a move starts, so the page may
  // never see the first click end: the second press itself toggles.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    if (e.detail === 2) invoke('window:toggle_maximize', {}).catch(() => {});
    else if (e.detail === 1) invoke('window:start_drag', {}).catch(() => {});
  }, true);
  document.addEventListener('DOMContentLoaded', () => post({ loaded: true }), { once: true });
})();
)js";

}  // namespace

std::string_view page_bridge_script() {
    static const std::string script = std::string(kHead) + std::string(kKeyPlaceholder) + std::string(kAfterKey) +
                                      std::to_string(kMaxBridgeMessage) + std::string(kBody) +
                                      std::to_string(kMaxBridgePost) + std::string(kTail) +
                                      std::string(kBridgePartHeader) + std::string(kKeyName) +
                                      std::string(kBridgeKeyHeader) + std::string(kEnd);
    return script;
}

std::string make_bridge_key() {
    std::array<unsigned char, 16> bytes;
    system::random_bytes(bytes.data(), bytes.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += kDigits[b >> 4];
        key += kDigits[b & 15];
    }
    return key;
}

std::string with_bridge_key(std::string_view script, std::string_view key) {
    std::string out(script);
    if (const auto at = out.find(kKeyPlaceholder); at != std::string::npos) out.replace(at, kKeyPlaceholder.size(), key);
    return out;
}

}  // namespace penvasto
