#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/thread_runtime.hpp"
#include "main/app.hpp"
#include "main/program.hpp"
#include "main/std_platform.hpp"
#include "platform/linux/desktop/app_indicator_tray.hpp"
#include "platform/linux/desktop/gio_link_opener.hpp"
#include "platform/linux/desktop/gtk_clipboard.hpp"
#include "platform/linux/desktop/gtk_window_shell.hpp"
#include "platform/linux/desktop/socket_single_instance.hpp"
#include "platform/linux/desktop/xdg_deep_link.hpp"
#include "platform/linux/desktop/xgrabkey_shortcut.hpp"
#include "platform/linux/private_folder.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "platform/linux/xdg_data_folders.hpp"

namespace {

namespace desktop = penvasto::platform::linux_desktop;

// TEMPORARY: a plain 32 × 32 tile until the embedded default icon lands.
penvasto::platform::Icon stand_in_icon() {
    penvasto::platform::Icon icon{32, 32, {}};
    for (int i = 0; i < 32 * 32; ++i) icon.rgba.insert(icon.rgba.end(), {0x2b, 0x59, 0xc3, 0xff});
    return icon;
}

// The Linux objects live as long as the process: detached threads and run
// time tasks hold them past main's return.
struct LinuxPlatform {
    LinuxPlatform(desktop::GtkWindowShell& s, desktop::SocketSingleInstance& instance, const std::vector<std::string>& args,
                  const std::filesystem::path& private_folder, std::filesystem::path key_file)
        : shell(s),
          tray(s, private_folder),
          shortcut(s),
          single_instance(instance),
          deep_link(s, args),
          clipboard(s),
          protection({.key_file = std::move(key_file)}) {}

    desktop::GtkWindowShell& shell;
    desktop::AppIndicatorTray tray;
    desktop::XGrabKeyShortcut shortcut;
    desktop::SocketSingleInstance& single_instance;
    desktop::XdgDeepLink deep_link;
    desktop::GioLinkOpener links;
    desktop::GtkClipboard clipboard;
    desktop::XdgDataFolders folders;
    desktop::SodiumDataProtection protection;
    penvasto::DetachedThreads threads;
    penvasto::StdProcess process;
    penvasto::ThreadRuntime runtime;

    penvasto::Platform platform() {
        return penvasto::Platform{shell, tray, shortcut, single_instance, deep_link, links, clipboard,
                                  folders, protection, threads, process, runtime};
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // One copy per user, decided before anything else starts: a second start
    // hands its arguments to the running copy and ends.
    auto acquired = desktop::SocketSingleInstance::acquire(argc, argv);
    if (!acquired) {
        std::fprintf(stderr, "Penvasto: %s\n", acquired.error().c_str());
        return 1;
    }
    if (std::holds_alternative<desktop::SocketSingleInstance::HandedOver>(*acquired)) return 0;
    auto* instance = std::get<std::unique_ptr<desktop::SocketSingleInstance>>(*acquired).release();
    const auto private_folder = desktop::private_runtime_folder();
    if (!private_folder) {
        std::fprintf(stderr, "Penvasto: %s\n", private_folder.error().c_str());
        return 1;
    }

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
    auto* objects = new LinuxPlatform(*shell, *instance, args, *private_folder, *key_file);
    auto* app = new penvasto::App(objects->platform(), std::move(*config), stand_in_icon());
    shell->use_config(app->config);
    return penvasto::run_program(*app);
}
