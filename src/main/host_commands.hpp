#pragma once
// Page commands for what a page cannot do itself. Every value they get is
// data: it reaches the link opener or the clipboard as one argument, never a
// command line, a file path or markup.
#include <string>

#include "core/expected.hpp"
#include "core/json_read.hpp"

namespace penvasto {

class App;

// Only addresses whose bytes begin with "https://" or "http://" are opened.
Expected<Json, std::string> open_url(App& app, const std::string& url);
// Answers at once; the paste runs on its own thread.
Json replace_text(App& app, std::string text);
Expected<Json, std::string> copy_text(App& app, const std::string& text);
Json hide_chat(App& app);
Expected<Json, std::string> set_app_hidden(App& app, const std::string& id, const std::string& name, bool hidden);

}  // namespace penvasto
