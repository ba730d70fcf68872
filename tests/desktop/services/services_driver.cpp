// Drives one desktop service in a private session for the Python tests:
// PENVASTO_DRIVER_MODE picks it (tray, shortcut, instance, clipboard,
// open-url); lines on standard input are commands, lines on standard output
// report what happened. The command line is left as the real program gets it.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "loop_shell.hpp"
#include "platform/linux/desktop/app_indicator_tray.hpp"
#include "platform/linux/desktop/gio_link_opener.hpp"
#include "platform/linux/desktop/gtk_clipboard.hpp"
#include "platform/linux/desktop/socket_single_instance.hpp"
#include "platform/linux/desktop/xdg_deep_link.hpp"
#include "platform/linux/desktop/xgrabkey_shortcut.hpp"
#include "platform/linux/xdg_data_folders.hpp"

#include <X11/Xlib.h>
#undef Status  // Xlib's macro; ours is the result type

using namespace penvasto;
using namespace penvasto::platform;
using namespace penvasto::platform::linux_desktop;
using nlohmann::json;

namespace {

// Guards stdout across the loop thread and the detached worker threads, so their report lines
// never interleave; the flush lets the reading test see each line at once.
std::mutex out_mutex;
void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Each line of standard input goes to `on_line` on the main thread; end of input quits.
void read_commands(testing::LoopShell& shell, std::function<void(const std::string&, const std::string&)> on_line) {
    // Statics let the captureless callback below reach these values; pending keeps text after the
    // last newline until a later read completes the line.
    static std::string pending;
    static std::function<void(const std::string&, const std::string&)> handler;
    static testing::LoopShell* loop = nullptr;
    handler = std::move(on_line);
    loop = &shell;
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), +[](int fd, GIOCondition, gpointer) -> gboolean {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero is end of input and a negative count is a read error; both ask the loop to quit
        // with status 0 and drop the watch.
        if (n <= 0) {
            (void)loop->request_exit(0);
            return G_SOURCE_REMOVE;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        // Each complete line is cut off in turn. Example: pending "text open Hi\nche" gives verb
        // "text", rest "open Hi", and leaves "che" waiting.
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            const auto space = line.find(' ');
            const std::string verb = line.substr(0, space);
            // A line with no space has the whole line as verb and an empty rest; "quit" never
            // reaches the handler.
            if (verb == "quit") (void)loop->request_exit(0);
            else handler(verb, space == std::string::npos ? "" : line.substr(space + 1));
        }
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

// Lets the tests see whether a callback came back to the loop thread.
std::string main_flag(testing::LoopShell& shell) { return shell.on_main_thread() ? "main" : "other"; }

// What the program does with descriptors while it runs: write a file and load an image from one.
std::string files_at_hand(const std::filesystem::path& folder) {
    // Saves a 16x16 RGBA PNG into folder, loads it back, and returns "ok", the GError text or
    // "failed"; the file is unlinked whatever the outcome.
    const std::string path = (folder / "probe.png").string();
    GError* error = nullptr;
    GdkPixbuf* made = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(made, 0x336699ff);
    const bool saved = gdk_pixbuf_save(made, path.c_str(), "png", &error, nullptr);
    g_object_unref(made);
    // Loading is skipped when saving failed, so error then carries the save's message.
    GdkPixbuf* loaded = saved ? gdk_pixbuf_new_from_file(path.c_str(), &error) : nullptr;
    std::string result = loaded ? "ok" : (error ? error->message : "failed");
    if (loaded) g_object_unref(loaded);
    if (error) g_error_free(error);
    ::unlink(path.c_str());
    return result;
}

// Builds a five-line menu and an icon whose menu choices print "menu ID thread", then takes
// commands that change items by id.
int tray_mode(const char* icon_folder) {
    testing::LoopShell shell;
    AppIndicatorTray tray(shell, icon_folder);
    std::map<std::string, MenuItemHandle> items;
    auto ran = shell.run([&]() -> Status {
        // Handles are kept by id so that commands can name them.
        items["open"] = *tray.create_item("open", "Open Penvasto", true);
        items["toggle"] = *tray.create_check_item("toggle", "Show icon", true, true);
        items["off"] = *tray.create_item("off", "Disabled line", false);
        auto separator = *tray.create_separator();
        items["quit"] = *tray.create_item("quit", "Quit Penvasto", true);
        auto menu = tray.create_menu({items["open"], items["toggle"], items["off"], separator, items["quit"]});
        if (!menu) return Unexpected(menu.error());
        Icon icon{4, 2, {}};
        // Appends eight opaque red pixels, 32 RGBA bytes, as the icon's image data.
        for (int i = 0; i < 8; ++i) icon.rgba.insert(icon.rgba.end(), {255, 0, 0, 255});
        auto made = tray.create_icon({.id = "main", .icon = icon, .tooltip = "Penvasto", .menu = *menu, .menu_on_left_click = true,
                                      .on_menu = [&](std::string_view id) { say("menu " + std::string(id) + " " + main_flag(shell)); }});
        if (!made) return made;
        // "text ID words" sets the label, "check ID 1" checks the item, and any other verb sets
        // enabled from 1 or 0; e.g. "check toggle 0" calls set_checked(false).
        read_commands(shell, [&](const std::string& verb, const std::string& rest) {
            std::istringstream in(rest);
            std::string id, value;
            in >> id;
            std::getline(in >> std::ws, value);
            MenuItemHandle item = items[id];
            // Changes come from another thread, as the caret tracker's and the updater's do.
            std::thread([&shell, item, verb, value] {
                Status done = verb == "text" ? item->set_text(value)
                              : verb == "check" ? item->set_checked(value == "1")
                                                : item->set_enabled(value == "1");
                // On failure the error text follows the verb; the flag names the worker thread, so
                // it reads "other".
                say("done " + verb + (done ? "" : " " + done.error()) + " " + main_flag(shell));
            }).detach();
        });
        say("ready");
        return {};
    });
    // run() fails only when setup failed, giving 2; otherwise this is the code passed to
    // request_exit.
    return ran ? *ran : 2;
}

// Registers Ctrl+Shift+Space and prints each press and release with the thread the handler ran on.
int shortcut_mode() {
    testing::LoopShell shell;
    XGrabKeyShortcut shortcut(shell);
    shortcut.set_handler([&](const Shortcut& s, ShortcutState state) {
        say(std::string(state == ShortcutState::pressed ? "pressed " : "released ") + s.key + " " + main_flag(shell));
    });
    auto ran = shell.run([&]() -> Status {
        // A refusal is printed, yet the loop still runs, so the test ends it with quit or end of
        // input.
        auto registered = shortcut.register_shortcut({.control = true, .shift = true, .key = "Space"});
        say(registered ? "registered" : "refused " + registered.error());
        // Only quit and end of input matter here; other lines are ignored.
        read_commands(shell, [](const std::string&, const std::string&) {});
        return {};
    });
    return ran ? *ran : 2;
}

// Takes the single-instance lock in the app-data folder; a later start hands its command line over
// and exits, while the first prints each hand-over and any deep link it receives.
int instance_mode(int argc, char** argv) {
    const auto settings = XdgDataFolders().roaming_app_data();
    if (!settings) return 3;
    const auto folder = *settings / "com.penvasto.desktop";
    auto acquired = SocketSingleInstance::acquire(folder, argc, argv);
    if (!acquired) {
        std::fprintf(stderr, "services_driver: %s\n", acquired.error().c_str());
        return 3;
    }
    // Another instance took this command line, so this process ends with 0 before any loop starts.
    if (std::holds_alternative<SocketSingleInstance::HandedOver>(*acquired)) return 0;
    auto& instance = *std::get<std::unique_ptr<SocketSingleInstance>>(*acquired);
    testing::LoopShell shell;
    XdgDeepLink link(shell, std::vector<std::string>(argv, argv + argc));
    instance.set_handler([&](std::vector<std::string> args, std::string cwd) {
        say("handoff " + json{{"args", args}, {"cwd", cwd}, {"thread", main_flag(shell)}}.dump());
        // After the report, the handed-over arguments go to the deep-link handler as well.
        link.handle_arguments(args);
    });
    auto ran = shell.run([&]() -> Status {
        auto registered = link.register_scheme("penvasto");
        say(registered ? "scheme ok" : "scheme " + registered.error());
        link.listen_new_url([](std::string_view payload) { say("link " + std::string(payload)); });
        read_commands(shell, [&](const std::string& verb, const std::string&) {
            // Checks that writing and loading a file still works while the instance runs; other
            // verbs are ignored.
            if (verb == "need-files") say("files " + files_at_hand(folder));
        });
        say("ready");
        return {};
    });
    return ran ? *ran : 2;
}

// Drives the clipboard by command and can stall it with a second X connection that owns the
// selection and never answers.
int clipboard_mode() {
    testing::LoopShell shell;
    // Qualified: GTK has a type of the same name. The program's own time-out: on a loaded
    // machine another owner (xclip) has been seen to need more than half a second to answer.
    linux_desktop::GtkClipboard clipboard(shell);
    // Never closed, so the selection stays taken by the silent owner until the process ends.
    Display* staller = nullptr;
    ClipboardContent kept;  // the last whole read, for put-back
    auto report_read = [&](const Expected<std::optional<std::string>, std::string>& read) {
        if (!read) say("error " + read.error());
        else if (!*read) say("none");
        else say("text " + json(**read).dump());
    };
    auto ran = shell.run([&]() -> Status {
        read_commands(shell, [&](const std::string& verb, const std::string& rest) {
            // read-main reads on the loop thread itself, while the other verbs below read from a
            // worker thread.
            if (verb == "read-main") return report_read(clipboard.read_text());
            if (verb == "stall") {
                // A second connection takes the selection and never answers a request.
                staller = XOpenDisplay(nullptr);
                const Window w = XCreateSimpleWindow(staller, DefaultRootWindow(staller), 0, 0, 1, 1, 0, 0, 0);
                XSetSelectionOwner(staller, XInternAtom(staller, "CLIPBOARD", False), w, CurrentTime);
                XSync(staller, False);
                return say("stalled");
            }
            // Other verbs run on a detached worker thread, so the clipboard calls come from off
            // the loop while the loop keeps serving events.
            std::thread([&, verb, rest] {
                if (verb == "read") return report_read(clipboard.read_text());
                if (verb == "read-all") {
                    // rest is read as a number for read_all, e.g. "read-all 500" passes 500.
                    auto all = clipboard.read_all(std::stoul(rest));
                    if (!all) return say("error " + all.error());
                    json forms = json::array();
                    // Each form is reported as [format, byte count]; kept then holds the whole
                    // read for put-back.
                    for (const auto& item : *all) forms.push_back({item.format, item.bytes.size()});
                    kept = std::move(*all);
                    return say("forms " + forms.dump());
                }
                if (verb == "put-back") {
                    Status done = clipboard.set_all(kept);
                    return say(done ? "done" : "error " + done.error());
                }
                // set takes its text as a JSON string, e.g. set "a b" writes a b; any other verb
                // clears the clipboard.
                Status done = verb == "set" ? clipboard.set_text(json::parse(rest).get<std::string>()) : clipboard.clear();
                say(done ? "done" : "error " + done.error());
            }).detach();
        });
        say("ready");
        return {};
    });
    return ran ? *ran : 2;
}

}  // namespace

int main(int argc, char** argv) {
    // An unset variable counts as an empty mode and falls through to the usage line.
    const char* mode = std::getenv("PENVASTO_DRIVER_MODE");
    const std::string m = mode != nullptr ? mode : "";
    try {
        // tray and open-url need exactly one argument: the icon folder or the URL.
        if (m == "tray" && argc == 2) return tray_mode(argv[1]);
        if (m == "shortcut") return shortcut_mode();
        if (m == "instance") return instance_mode(argc, argv);
        if (m == "clipboard") return clipboard_mode();
        if (m == "open-url" && argc == 2) {
            auto opened = GioLinkOpener().open_url(argv[1]);
            say(opened ? "opened" : "error " + opened.error());
            // Returns 0 even when opening failed; the outcome is only in the printed line.
            return 0;
        }
    } catch (const std::exception& e) {
        // The LoopShell constructor throws when no display is reachable; that ends here with
        // status 2.
        std::fprintf(stderr, "services_driver: %s\n", e.what());
        return 2;
    }
    // Reached for an unknown mode or a wrong argument count.
    std::fprintf(stderr, "usage: PENVASTO_DRIVER_MODE=tray|shortcut|instance|clipboard|open-url services_driver ...\n");
    return 2;
}
