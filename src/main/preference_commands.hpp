#pragma once
// The page commands that read and change the preferences, and the native texts.
#include <map>
#include <string>

#include "core/expected.hpp"
#include "core/json_read.hpp"

namespace penvasto {

class App;
struct AppState;

// Takes the allowed members of `prefs` into the settings, saves them and
// sends "prefs-changed". Answers null or the failing step's text.
Expected<Json, std::string> save_prefs(App& app, const Json& prefs, const JsonPlace& place);
// The 15-member settings view both pages read.
Json get_settings(AppState& state);
// Replaces the native texts and relabels the tray.
Json set_tray_labels(App& app, std::map<std::string, std::string> labels);

}  // namespace penvasto
