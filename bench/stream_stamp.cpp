// Preloaded into the real program by stream_path.py: every web view's content manager gets a
// script that notes, in the panel page, when text arrives in the document and when the next frame
// starts (the page's own clock, wall-clock milliseconds), and a message handler that appends each note as one line to the file
// named by PENVASTO_STAMP_FILE. The program itself is unchanged.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kHandler = "penvastoStamp";

// Text added by a change: the characters a text node gained since it was last seen (its length is
// kept, never its old text, so a note costs the same at the end of a long answer as at its start),
// or a new node's whole text. Stamped before anything else runs, and posted only after the next
// frame, so the notes cost the measurement little.
constexpr const char* kScript = R"((() => {
  if (location.pathname !== '/chat.html') return;
  const port = window.webkit.messageHandlers.penvastoStamp;
  const lengths = new WeakMap();
  new MutationObserver((records) => {
    const at = performance.timeOrigin + performance.now();
    const added = [];
    const changed = new Set();
    for (const r of records) {
      if (r.type === 'characterData') {
        changed.add(r.target);
      } else {
        for (const n of r.addedNodes) {
          added.push(n.textContent || '');
          if (n.nodeType === Node.TEXT_NODE) lengths.set(n, n.length);
        }
      }
    }
    for (const node of changed) {
      const before = lengths.get(node) || 0;
      added.push(node.length > before ? node.data.slice(before) : '');
      lengths.set(node, node.length);
    }
    const text = added.join('');
    if (!text) return;
    // and when the frame that draws it starts
    requestAnimationFrame(() => port.postMessage(JSON.stringify({ at, frameAt: performance.timeOrigin + performance.now(), text })));
  }).observe(document, { subtree: true, childList: true, characterData: true });
})())";

void on_note(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    static FILE* out = [] {
        const char* path = std::getenv("PENVASTO_STAMP_FILE");
        return path ? std::fopen(path, "a") : nullptr;
    }();
    if (out == nullptr) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    std::fprintf(out, "%s\n", text);
    std::fflush(out);
    g_free(text);
}

}  // namespace

extern "C" WebKitUserContentManager* webkit_user_content_manager_new() {
    using Make = WebKitUserContentManager* (*)();
    static const auto real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "webkit_user_content_manager_new"));
    WebKitUserContentManager* manager = real();
    WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_signal_connect(manager, "script-message-received::penvastoStamp", G_CALLBACK(on_note), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, kHandler);
    return manager;
}
