#include "main/program.hpp"

#include <pthread.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <utility>

#include "main/command_router.hpp"
#include "main/panel_window.hpp"
#include "main/setup.hpp"

namespace penvasto {

Expected<BuiltinConfig, std::string> build_config_on_large_stack(EmbeddedAssets assets, IconSize large_icon) {
    // The record is built by one very large routine; the main thread's stack
    // is not meant for it.
    struct Job {
        EmbeddedAssets assets;
        IconSize large_icon;
        Expected<BuiltinConfig, std::string> result = Unexpected(std::string("not run"));
    } job{.assets = assets, .large_icon = large_icon};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return Unexpected(std::string("unable to create thread with 8MiB stack"));
    constexpr std::size_t kStack = std::size_t{8} << 20;
#if defined(__linux__)
    // A stack of our own, unmapped after the join: the pages the routine touched
    // would otherwise stay resident in the C library's cache of thread stacks.
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        pthread_attr_destroy(&attr);
        return Unexpected(std::string("unable to create thread with 8MiB stack"));
    }
    pthread_attr_setstack(&attr, stack, kStack);
    struct Unmap {
        void* at;
        ~Unmap() { munmap(at, kStack); }
    } unmap{stack};
#else
    pthread_attr_setstacksize(&attr, kStack);
#endif
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
#if defined(__linux__)
            pthread_setname_np(pthread_self(), "config-context");
#endif
            auto* self = static_cast<Job*>(p);
            self->result = build_builtin_config(self->assets, self->large_icon);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return Unexpected(std::string("unable to create thread with 8MiB stack"));
    pthread_join(thread, nullptr);
    if (!job.result)
        return Unexpected("the generated configuration context failed during its creation: " + job.result.error());
    return std::move(job.result);
}

int run_program(App& app) {
    // In the order the shell's components are assembled: single instance,
    // (deep link, link opener and updater need nothing), global shortcut,
    // then the command handler.
    app.p.single_instance.set_handler(
        [&app](std::vector<std::string> args, std::string cwd) { on_second_instance(app, args, cwd); });
    app.p.shortcut.set_handler([&app](const platform::Shortcut&, platform::ShortcutState state) { on_global_shortcut(app, state); });
    app.p.shell.set_command_handler([&app](platform::PageCall call) { return command_router(app, std::move(call)); });
    app.p.shell.set_page_loaded_handler([&app](std::string_view label) { on_page_loaded(app, label); });

    std::optional<std::string> setup_error;
    auto ran = app.p.shell.run([&]() -> Status {
        auto done = setup_app(app);
        if (!done) setup_error = done.error();
        return done;
    });
    if (setup_error) app.fatal("Failed to setup app: error encountered during setup hook: " + *setup_error);
    if (!ran) app.fatal("error while running Penvasto: " + ran.error());
    return *ran;
}

int run_program(Platform platform, EmbeddedAssets assets, IconSize large_icon) {
    auto config = build_config_on_large_stack(std::move(assets), large_icon);
    if (!config) {
        platform.process.fatal(config.error());
        return 101;
    }
    // Reachable to the end of the process, past the loop's return.
    static App* const app = new App(platform, std::move(*config));
    return run_program(*app);
}

}  // namespace penvasto
