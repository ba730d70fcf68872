#include <malloc.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/thread_runtime.hpp"
#include "main/app.hpp"
#include "main/program.hpp"
#include "main/std_platform.hpp"
#include "platform/linux/desktop/app_indicator_tray.hpp"
#include "platform/linux/desktop/caret_platform.hpp"
#include "platform/linux/desktop/gio_link_opener.hpp"
#include "platform/linux/desktop/gtk_clipboard.hpp"
#include "platform/linux/desktop/gtk_window_shell.hpp"
#include "platform/linux/desktop/page_engine.hpp"
#include "platform/linux/desktop/socket_single_instance.hpp"
#include "platform/linux/desktop/xdg_deep_link.hpp"
#include "platform/linux/desktop/xgrabkey_shortcut.hpp"
#include "platform/linux/executable_installer.hpp"
#include "platform/linux/large_icon_size.hpp"
#include "platform/linux/private_folder.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "platform/linux/xdg_data_folders.hpp"

namespace {

namespace desktop = penvasto::platform::linux_desktop;

// The settings folder's name, needed before the configuration is built; the
// configuration's identifier must be the same.
constexpr std::string_view kIdentifier = "com.penvasto.desktop";

// The Linux objects live as long as the process: detached threads and run
// time tasks hold them past main's return.
struct LinuxPlatform {
    LinuxPlatform(desktop::GtkWindowShell& s, desktop::SocketSingleInstance& instance, const std::vector<std::string>& args,
                  const std::filesystem::path& private_folder, std::filesystem::path key_file,
                  desktop::LinuxCaretPlatform c, std::filesystem::path executable)
        : shell(s),
          tray(s, private_folder),
          shortcut(s),
          single_instance(instance),
          deep_link(s, args),
          clipboard(s),
          protection({.key_file = std::move(key_file)}),
          caret(std::move(c)),
          installer(std::move(executable)) {}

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
    desktop::LinuxCaretPlatform caret;
    // replaces the running executable with a verified update
    desktop::ExecutableInstaller installer;

    penvasto::Platform platform() {
        return penvasto::Platform{shell,   tray,       shortcut, single_instance, deep_link,           links,
                                  clipboard, folders,  protection, threads,       process,             runtime,
                                  *caret.accessibility, *caret.windows, *caret.keys, &installer};
    }
};

}  // namespace

int main(int argc, char** argv) {
    desktop::set_page_engine_options();
    // The C library gives each thread that allocates an arena of its own; the
    // program's threads do little work, and the desktop libraries start dozens.
    mallopt(M_ARENA_MAX, 2);
    const std::vector<std::string> args(argv, argv + argc);
    // Before an update can replace the file: the installer writes there and
    // the restart starts what is there.
    const std::filesystem::path executable = desktop::running_executable();
    // One copy per settings folder, decided before anything else starts: a
    // second start hands its arguments to the running copy and ends.
    const auto roaming = desktop::XdgDataFolders().roaming_app_data();
    if (!roaming) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: "
                             "the user's application-data folder cannot be determined\n");
        return 101;
    }
    const auto settings_folder = *roaming / kIdentifier;
    auto acquired = desktop::SocketSingleInstance::acquire(settings_folder, argc, argv);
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

    auto config = penvasto::build_config_on_large_stack(penvasto::EmbeddedAssets::from_build_tables(),
                                                           desktop::large_icon_size());
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 101;
    }
    if (config->identifier != kIdentifier) {
        std::fprintf(stderr, "Penvasto: the single-instance lock's folder %s is not the settings folder\n",
                     settings_folder.c_str());
        return 101;
    }
    desktop::GtkWindowShell* shell = nullptr;
    try {
        shell = new desktop::GtkWindowShell(executable, args);
    } catch (const std::exception& e) {
        // The shell could not be built: the same end as a failed run.
        std::fprintf(stderr, "error while running Penvasto: %s\n", e.what());
        return 101;
    }
    const auto key_file = desktop::default_key_file();
    if (!key_file) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: "
                             "the user's application-data folder cannot be determined\n");
        return 101;
    }
    // The caret layer asks, off the main thread, which X windows are ours.
    auto caret = desktop::open_caret_platform(
        [shell](std::string_view label) -> std::optional<penvasto::platform::WindowId> {
            return shell->x_window_id(label);
        },
        [](const std::string& problem) {
            std::fprintf(stderr, "Penvasto: %s; the bubble will not follow the caret\n", problem.c_str());
        });
    if (!caret) {
        std::fprintf(stderr, "Penvasto: %s\n", caret.error().c_str());
        return 101;
    }
    auto* objects = new LinuxPlatform(*shell, *instance, args, *private_folder, *key_file, std::move(*caret), executable);
    auto* app = new penvasto::App(objects->platform(), std::move(*config));
    shell->use_config(app->config);
    const int code = penvasto::run_program(*app);
    // The loop ended (Quit): the program's threads and the web engine's still run, so it ends as
    // every other end does, without static destructors that could race them.
    shell->exit_now(code);
}
