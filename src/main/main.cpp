#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_runtime.hpp"
#include "main/app.hpp"
#include "main/program.hpp"
#include "main/std_platform.hpp"
#include "platform/linux/desktop/caret_platform.hpp"
#include "platform/linux/desktop/gtk_clipboard.hpp"
#include "platform/linux/desktop/gtk_window_shell.hpp"
#include "platform/linux/desktop/xgrabkey_shortcut.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "platform/linux/xdg_data_folders.hpp"

namespace {

namespace desktop = penvasto::platform::linux_desktop;
using penvasto::Status;

// --- TEMPORARY stand-ins until the tray, shortcut, single-instance, deep-link,
// link-opener and clipboard implementations land; each does nothing and
// reports success so the program runs. Remove with them.
struct StandInMenuItem final : penvasto::platform::MenuItem {
    Status set_text(std::string_view) override { return {}; }
    Status set_enabled(bool) override { return {}; }
    Status set_checked(bool) override { return {}; }
};
struct StandInMenu final : penvasto::platform::Menu {};
struct StandInTray final : penvasto::platform::Tray {
    penvasto::Expected<penvasto::platform::MenuItemHandle, std::string> create_item(std::string_view, std::string_view, bool) override {
        return std::make_shared<StandInMenuItem>();
    }
    penvasto::Expected<penvasto::platform::MenuItemHandle, std::string> create_check_item(std::string_view, std::string_view, bool,
                                                                                            bool) override {
        return std::make_shared<StandInMenuItem>();
    }
    penvasto::Expected<penvasto::platform::MenuItemHandle, std::string> create_separator() override {
        return std::make_shared<StandInMenuItem>();
    }
    penvasto::Expected<penvasto::platform::MenuHandle, std::string> create_menu(
        const std::vector<penvasto::platform::MenuItemHandle>&) override {
        return std::make_shared<StandInMenu>();
    }
    Status create_icon(penvasto::platform::TrayIconOptions) override { return {}; }
};
struct StandInSingleInstance final : penvasto::platform::SingleInstance {
    void set_handler(std::function<void(std::vector<std::string>, std::string)>) override {}
};
struct StandInDeepLink final : penvasto::platform::DeepLink {
    Status register_scheme(std::string_view) override { return {}; }
    void handle_arguments(const std::vector<std::string>&) override {}
    void listen_new_url(std::function<void(std::string_view)>) override {}
};
struct StandInLinkOpener final : penvasto::platform::LinkOpener {
    Status open_url(std::string_view) override { return {}; }
};
// A plain 32 × 32 tile until the embedded default icon lands.
penvasto::platform::Icon stand_in_icon() {
    penvasto::platform::Icon icon{32, 32, {}};
    for (int i = 0; i < 32 * 32; ++i) icon.rgba.insert(icon.rgba.end(), {0x2b, 0x59, 0xc3, 0xff});
    return icon;
}
// --- end of the stand-ins.

// The Linux objects live as long as the process: detached threads and run
// time tasks hold them past main's return.
struct LinuxPlatform {
    LinuxPlatform(desktop::GtkWindowShell& s, std::filesystem::path key_file, desktop::LinuxCaretPlatform c)
        : shell(s), shortcut(s), clipboard(s), protection({.key_file = std::move(key_file)}), caret(std::move(c)) {}

    desktop::GtkWindowShell& shell;
    StandInTray tray;
    desktop::XGrabKeyShortcut shortcut;
    StandInSingleInstance single_instance;
    StandInDeepLink deep_link;
    StandInLinkOpener links;
    desktop::GtkClipboard clipboard;
    desktop::XdgDataFolders folders;
    desktop::SodiumDataProtection protection;
    penvasto::DetachedThreads threads;
    penvasto::StdProcess process;
    penvasto::ThreadRuntime runtime;
    desktop::LinuxCaretPlatform caret;

    penvasto::Platform platform() {
        return penvasto::Platform{shell, tray, shortcut, single_instance, deep_link, links, clipboard,
                                  folders, protection, threads, process, runtime,
                                  *caret.accessibility, *caret.windows, *caret.keys};
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    auto config = penvasto::build_config_on_large_stack(penvasto::EmbeddedAssets::from_build_tables());
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 101;
    }
    desktop::GtkWindowShell* shell = nullptr;
    try {
        shell = new desktop::GtkWindowShell(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Penvasto: %s\n", e.what());
        return 101;
    }
    const auto key_file = desktop::default_key_file();
    if (!key_file) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: "
                             "the user's application-data folder cannot be determined\n");
        return 101;
    }
    // the program's own windows by label are not known here yet: the bubble and the panel then
    // stay on the desktop they are shown on
    auto caret = desktop::open_caret_platform(nullptr);
    if (!caret) {
        std::fprintf(stderr, "Penvasto: %s\n", caret.error().c_str());
        return 101;
    }
    if (!caret->accessibility_problem.empty()) {
        std::fprintf(stderr, "Penvasto: %s; the bubble will not follow the caret\n",
                     caret->accessibility_problem.c_str());
    }
    auto* objects = new LinuxPlatform(*shell, *key_file, std::move(*caret));
    auto* app = new penvasto::App(objects->platform(), std::move(*config), stand_in_icon());
    shell->use_config(app->config);
    return penvasto::run_program(*app);
}
