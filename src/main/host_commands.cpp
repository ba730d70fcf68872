/*
 * Carries out the page commands that need the host: links, clipboard, the replacement paste, the
 * chat window and hidden apps. Each answers null on success or the error text from the platform or
 * settings save.
 */
#include "main/host_commands.hpp"

#include "caret/assistant.hpp"
#include "main/app.hpp"
#include "main/panel_window.hpp"

namespace penvasto {

Expected<Json, std::string> open_url(App& app, const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return Unexpected(std::string("not a web link"));
    if (auto opened = app.p.links.open_url(url); !opened) return Unexpected(opened.error());
    return Json(nullptr);
}

Json replace_text(App& app, std::string text) {
    // The mode is read now, so a mode change after the call does not affect this paste.
    const CaptureMode mode = app.state().capture_mode.snapshot();
    app.start_thread("paste_replacement",
                     [&app, text = std::move(text), mode]() mutable { paste_replacement(app, std::move(text), mode); });
    return nullptr;
}

Expected<Json, std::string> copy_text(App& app, const std::string& text) {
    if (auto copied = app.p.clipboard.set_text(text); !copied) return Unexpected(copied.error());
    return Json(nullptr);
}

Json hide_chat(App& app) {
    hide_chat_window(app);
    return nullptr;
}

Expected<Json, std::string> set_app_hidden(App& app, const std::string& id, const std::string& name, bool hidden) {
    if (auto saved = update_hidden_apps(app.state(), id, name, hidden); !saved) return Unexpected(saved.error());
    return Json(nullptr);
}

}  // namespace penvasto
