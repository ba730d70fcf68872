// Drives the Linux caret objects for the desktop tests: one JSON command a line on standard
// input, one JSON answer a line on standard output.
#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/desktop/caret_platform.hpp"

using nlohmann::json;
using namespace penvasto::platform;
using namespace penvasto::platform::linux_desktop;

namespace {

// A missing box becomes JSON null. A present one is [left, top, right, bottom], unlike the
// selection lines below, which are [left, top, width, height].
json box_json(const std::optional<ScreenBox>& box) {
    if (!box) return nullptr;
    return json::array({box->left, box->top, box->right, box->bottom});
}

// An absent kind reads "unknown"; TextElementKind::other leaves the switch and falls through to
// "other".
const char* kind_name(std::optional<TextElementKind> kind) {
    if (!kind) return "unknown";
    switch (*kind) {
    case TextElementKind::field: return "field";
    case TextElementKind::document: return "document";
    case TextElementKind::other: break;
    }
    return "other";
}

template <class T> json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

json status_json(const penvasto::Status& status) {
    if (status) return json{{"ok", true}};
    return json{{"ok", false}, {"reason", status.error()}};
}

// Each command is a JSON object with "cmd". at() throws when "cmd" is missing, and main turns that
// into an error answer. Commands that act on a window read "window", which defaults to 0.
json handle(LinuxCaretPlatform& p, const json& command) {
    const std::string cmd = command.at("cmd");
    const WindowId window = command.value("window", WindowId{0});
    if (cmd == "foreground") {
        auto fg = p.windows->foreground_window();
        json answer{{"window", optional_json(fg)}, {"own_pid", p.windows->own_process()}};
        // The process id is looked up only for a foreground window, and the executable path only
        // for a known process id; otherwise both are null.
        auto pid = fg ? p.windows->window_process(*fg) : std::nullopt;
        answer["pid"] = optional_json(pid);
        answer["exe"] = pid ? optional_json(p.windows->executable_path(*pid)) : json(nullptr);
        return answer;
    }
    if (cmd == "caret") {
        auto fg = p.windows->foreground_window();
        return json{{"caret", fg ? box_json(p.accessibility->caret(*fg)) : json(nullptr)}};
    }
    if (cmd == "element") {
        auto element = p.accessibility->focused_element();
        if (!element) return json{{"element", nullptr}};
        json lines = json::array();
        for (const TextRect& r : element->selection_line_rects()) lines.push_back({r.left, r.top, r.width, r.height});
        json e{{"kind", kind_name(element->kind())},
               {"password", element->is_password()},
               {"read_only", element->is_read_only()},
               {"bounds", box_json(element->bounds())},
               {"lines", lines}};
        // The selection, value and document texts are read only when the command sets "read" to
        // true.
        if (command.value("read", false)) {
            e["selection"] = element->selection_text();
            e["value"] = optional_json(element->value());
            e["document"] = element->document_text();
        }
        return json{{"element", e}};
    }
    if (cmd == "calls") return json{{"calls", p.accessibility->calls_made()}};
    if (cmd == "chord") {
        const std::string key = command.at("key");
        // Any key other than "A" or "C" sends Ctrl+V.
        const ChordKey chord = key == "A" ? ChordKey::A : key == "C" ? ChordKey::C : ChordKey::V;
        return status_json(p.keys->send_ctrl_chord(chord));
    }
    if (cmd == "minimised") return json{{"minimised", p.windows->is_minimised(window)}};
    if (cmd == "restore") return status_json(p.windows->restore(window));
    if (cmd == "raise") return status_json(p.windows->raise(window));
    if (cmd == "desktop") {
        auto desktop = p.windows->desktop_of(window);
        return json{{"desktop", desktop ? json(desktop->key) : json(nullptr)}};
    }
    // The target desktop key comes from "desktop"; without that member, at() throws.
    if (cmd == "move") return status_json(p.windows->move_to_desktop(window, DesktopId{command.at("desktop")}));
    return json{{"error", "unknown command " + cmd}};
}

}  // namespace

int main() {
    auto platform = open_caret_platform(nullptr);
    if (!platform) {
        std::cout << json{{"ready", false}, {"error", platform.error()}}.dump() << std::endl;
        return 1;
    }
    // ready once registered for the events, so that none the test causes is missed
    std::cout << json{{"ready", true}, {"accessibility_problem", platform->accessibility_problem.get()}}.dump()
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines are skipped and get no answer, so each answer matches one non-blank command.
        if (line.empty()) continue;
        json answer;
        const auto start = std::chrono::steady_clock::now();
        // A line that is not JSON, or a command that lacks a member it needs, ends as {"error":
        // …}, and the loop goes on with the next line.
        try {
            answer = handle(*platform, json::parse(line));
        } catch (const std::exception& error) {
            answer = json{{"error", error.what()}};
        }
        // Every answer, errors included, carries the time spent parsing and handling its line, in
        // milliseconds.
        answer["ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::cout << answer.dump() << std::endl;
    }
    // The probe ends with 0 once standard input closes.
    return 0;
}
