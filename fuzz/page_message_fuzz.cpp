// A page's raw message text on its whole way in: decoding, the permission
// check of the shell's own operations and the program's command router on
// fakes. It must never crash, must answer a call at most once and must never
// let a page the program did not serve reach anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "builtin_config/builtin_config.hpp"
#include "fakes/fake_data_protection.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_process.hpp"
#include "fakes/fake_text_desktop.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/fake_window_shell.hpp"
#include "fakes/manual_runtime.hpp"
#include "main/app.hpp"
#include "main/command_router.hpp"
#include "main/program.hpp"
#include "platform/linux/page_message.hpp"

namespace {

using namespace penvasto;
using namespace penvasto::testing;

std::filesystem::path world_folder() {
    // Settings saves sync their file; a memory-backed folder keeps runs fast.
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return base / ("penvasto-page-fuzz-" + std::to_string(::getpid()));
}

struct World {
    FakeWindowShell shell;
    FakeTray tray{&shell};
    FakeGlobalShortcut shortcut;
    FakeSingleInstance single_instance;
    FakeDeepLink deep_link;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    FakeDataFolders folders;
    FakeDataProtection protection;
    FakeThreadStarter threads;
    FakeProcess process;
    ManualRuntime runtime;
    FakeTextAccessibility accessibility;
    FakeDesktopWindows windows;
    FakeKeyChords keys;
    std::unique_ptr<App> app;

    World() {
        folders.folder = world_folder();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(world_folder(), ec);
        });
        auto config = *build_builtin_config(EmbeddedAssets::from_build_tables(), {});
        config.default_window_icon = platform::Icon{1, 1, {0, 0, 0, 255}};
        app = std::make_unique<App>(Platform{shell, tray, shortcut, single_instance, deep_link, links, clipboard, folders,
                                             protection, threads, process, runtime, accessibility, windows, keys},
                                    std::move(config));
        if (run_program(*app) != 0) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size == 0) return 0;
    // The first byte picks the calling window and whether the page is ours.
    static const char* const windows[] = {"chat", "bubble", "other"};
    const std::string_view window = windows[(data[0] & 0x3) % 3];
    const bool ours = (data[0] & 0x4) == 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::shared_ptr<FakeResponder>> answers;
    int reached = 0;
    platform::linux_desktop::PageMessageTarget target{
        .responder = [&](std::uint64_t) -> std::shared_ptr<platform::Responder> {
            answers.push_back(std::make_shared<FakeResponder>());
            return answers.back();
        },
        .loaded = [&] { ++reached; },
        .barrier = [&](std::uint64_t) { ++reached; },
        .shell_operation = [&](std::string_view op, const Json&) -> Expected<Json, std::string> {
            ++reached;
            if (!is_operation_granted(world.app->config, op, window, ours)) std::abort();
            return Json(nullptr);
        },
        .commands = [&](platform::PageCall call) {
            ++reached;
            return command_router(*world.app, std::move(call));
        },
        .error_line = [](std::string_view) {},
    };
    platform::linux_desktop::route_page_messages(world.app->config, window, ours, text, target);

    if (!ours && (reached != 0 || !answers.empty())) std::abort();
    // one answer at most for each line
    if (answers.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) std::abort();
    for (const auto& a : answers)
        if (a->count() > 1) std::abort();
    return 0;
}
