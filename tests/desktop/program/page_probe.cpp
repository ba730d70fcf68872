// Drives the real window shell with the real panel page and scripts it from
// outside, the way only a test can: an inline script injected into the page,
// a navigation away, and a page from another origin forced into the window.
// Prints one line per check ("ok NAME" / "FAIL NAME: why") and exits 1 on any
// failure.
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "builtin_config/embedded_assets.hpp"
#include "main/program.hpp"
#include "platform/linux/desktop/gtk_window_shell.hpp"
#include "main/setup.hpp"

namespace {

using penvasto::platform::linux_desktop::GtkWindowShell;

int failures = 0;

void check(const char* name, bool ok, const std::string& why = "") {
    if (ok) std::printf("ok %s\n", name);
    else std::printf("FAIL %s: %s\n", name, why.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

void settle_for(std::chrono::milliseconds time) {
    iterate_until([] { return false; }, time);
}

// The script's value as JSON text, or the error.
std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                gchar* json = jsc_value_to_json(value, 0);
                r->text = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            } else {
                r->text = std::string("error: ") + (error ? error->message : "?");
                if (error) g_error_free(error);
            }
            r->done = true;
        },
        &result);
    iterate_until([&] { return result.done; }, std::chrono::seconds(10));
    return result.text;
}

constexpr const char* kRemotePage = R"(<!doctype html><title>elsewhere</title><script>
window.__PENVASTO_HOST__ = {
  settle() { window.__got = 'settle'; }, message() { window.__got = 'message'; }, event() { window.__got = 'event'; }
};
const lines = [{ id: 1, cmd: 'get_settings', args: {} }, { id: 2, cmd: 'event:listen', args: { event: 'show-view' } },
               { loaded: true }].map((m) => JSON.stringify(m)).join('\n');
for (const mode of ['cors', 'no-cors'])
  fetch('penvasto-ui://app/.bridge', { method: 'POST', mode, body: lines }).then(
    (r) => console.log('probe: remote post ' + mode + ' ' + r.status), (e) => console.log('probe: remote post ' + mode + ' ' + e));
</script>)";

}  // namespace

int main(int argc, char** argv) {
    auto config = penvasto::build_config_on_large_stack(penvasto::EmbeddedAssets::from_build_tables(), {});
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 2;
    }
    GtkWindowShell shell(argv[0], std::vector<std::string>(argv, argv + argc));
    shell.use_config(*config);
    int commands = 0;
    int loads = 0;
    // The bubble draws its icon once it has read the settings; every other
    // command is unknown here.
    shell.set_command_handler([&](penvasto::platform::PageCall call) {
        ++commands;
        if (call.name == "probe_stream") {
            // 50 channel messages, one larger than the socket to the page takes at once, and then
            // the answer, all from another thread.
            const auto& args = std::get<penvasto::JsonDocument>(call.args).value;
            auto channel = shell.channel(call.window, args["onEvent"]["__channel__"].get<std::uint64_t>());
            std::thread([channel, responder = call.responder] {
                for (int i = 0; i < 50; ++i) (void)channel->send(i);
                (void)channel->send(std::string(std::size_t{4} << 20, 'x'));
                responder->resolve("done");
            }).detach();
            return true;
        }
        if (call.name != "get_settings") return false;
        call.responder->resolve(penvasto::Json{{"language", "en"}});
        return true;
    });
    shell.set_page_loaded_handler([&](std::string_view) { ++loads; });

    auto ran = shell.run([&]() -> penvasto::Status {
        if (auto made = shell.create_window(penvasto::chat_window_options()); !made) return made;
        WebKitWebView* view = shell.web_view("chat");
        // An opening of the assistant while the page still loads (an early Ctrl+Shift+Space).
        (void)shell.emit_to("chat", "assistant-open",
                            penvasto::Json{{"canReplace", true}, {"mode", "selection"}, {"text", "sent while loading"},
                                           {"trusted", true}});
        check("page loaded", iterate_until([&] { return loads == 1; }, std::chrono::seconds(30)));
        std::string held;
        iterate_until([&] { return (held = evaluate(view, "document.getElementById('source').value")) != "\"\""; },
                      std::chrono::seconds(10));
        check("an event sent while the page loads arrives once it has loaded", held == "\"sent while loading\"", held);
        check("bridge installed", evaluate(view, "typeof window.__PENVASTO_BRIDGE__") == "\"object\"");

        (void)evaluate(view, R"((() => {
            const b = window.__PENVASTO_BRIDGE__;
            const channel = new b.Channel();
            const got = [];
            channel.onmessage = (m) => got.push(m);
            window.__stream = null;
            b.invoke('probe_stream', { onEvent: channel }).then((value) => {
                window.__stream = { count: got.length, inOrder: got.slice(0, 50).every((m, i) => m === i),
                                    large: got[50] && got[50].length, value };
            });
            return true;
        })())");
        std::string stream;
        iterate_until([&] { return (stream = evaluate(view, "JSON.stringify(window.__stream)")) != "\"null\""; },
                      std::chrono::seconds(10));
        check("channel messages in order, all before the answer",
              stream == R"("{\"count\":51,\"inOrder\":true,\"large\":4194304,\"value\":\"done\"}")", stream);

        // Bad input on the bridge path: a wrong method is refused, a bad line is reported and the
        // lines after it in the same post still arrive.
        const int commands_before_bad = commands;
        (void)evaluate(view, R"((() => {
            window.__bad = null;
            Promise.all([fetch('/.bridge', { method: 'PUT', body: 'x' }).then((r) => r.status),
                         fetch('/.bridge', { method: 'POST', body: 'not json\n{"id":9000,"cmd":"get_settings","args":{}}' })
                             .then((r) => r.status)])
                .then((s) => { window.__bad = s; }, (e) => { window.__bad = String(e); });
            return true;
        })())");
        std::string bad;
        iterate_until([&] { return (bad = evaluate(view, "JSON.stringify(window.__bad)")) != "\"null\""; },
                      std::chrono::seconds(10));
        check("bridge refuses other methods and reads past a bad line",
              bad == R"("[405,204]")" && commands == commands_before_bad + 1,
              bad + ", " + std::to_string(commands - commands_before_bad) + " commands");

        const auto monitors = shell.monitors();
        check("one monitor in physical pixels with its work area",
              monitors.size() == 1 && monitors[0].area == penvasto::platform::Rect{0, 0, 1280, 800} &&
                  monitors[0].work_area.width > 0 && monitors[0].work_area.width <= 1280 && monitors[0].scale == 1.0,
              std::to_string(monitors.size()) + " monitors");

        int handed = 0;
        bool on_main = true;
        std::thread worker([&] {
            for (int i = 0; i < 100; ++i) shell.run_on_main([&] { ++handed; on_main = on_main && shell.on_main_thread(); });
            shell.run_on_main_and_wait([&] { handed *= 2; });
        });
        iterate_until([&] { return handed >= 200; }, std::chrono::seconds(5));
        worker.join();
        check("work handed to the main thread runs there in order", handed == 200 && on_main, std::to_string(handed));

        const auto inline_ran = evaluate(view, R"((() => {
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true';
            document.head.appendChild(s);
            return window.__inlineRan === true;
        })())");
        check("inline script blocked", inline_ran == "false", inline_ran);

        (void)evaluate(view, "location.href = 'http://127.0.0.1:9/away'; true");
        settle_for(std::chrono::milliseconds(800));
        const char* uri = webkit_web_view_get_uri(view);
        check("navigation away refused", uri && std::string(uri) == "penvasto-ui://app/chat.html", uri ? uri : "");

        // The bubble's inline style carries the load's nonce and applies.
        if (auto made = shell.create_window(penvasto::bubble_window_options()); !made) return made;
        check("bubble loaded", iterate_until([&] { return loads == 2; }, std::chrono::seconds(30)));
        const auto opacity = evaluate(shell.web_view("bubble"), "getComputedStyle(document.getElementById('b')).opacity");
        check("bubble style applies under its nonce", opacity == "\"0.92\"", opacity);

        // Both windows on screen for the caller's screenshot, until it closes
        // our standard input.
        (void)shell.set_size("bubble", {48, 48});
        (void)shell.set_position("bubble", {900, 140});
        (void)shell.show("bubble");
        (void)shell.show("chat");
        std::printf("shown\n");
        std::fflush(stdout);
        iterate_until([] {
            pollfd in{0, POLLIN, 0};
            char c;
            return poll(&in, 1, 0) == 1 && read(0, &c, 1) <= 0;
        }, std::chrono::seconds(60));

        // A page from elsewhere, as a redirect or a followed link would bring
        // it: the navigation guard (the one handler without data) is taken
        // away for this one load.
        const guint guards = g_signal_handlers_disconnect_matched(
            view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
            g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, nullptr);
        check("navigation guard found", guards == 1, std::to_string(guards));
        const int commands_before = commands;
        const int loads_before = loads;
        bool remote_loaded = false;
        const gulong watch = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, bool* done) {
                                                  if (e == WEBKIT_LOAD_FINISHED) *done = true;
                                              }),
                                              &remote_loaded);
        webkit_web_view_load_html(view, kRemotePage, "http://127.0.0.1:9/elsewhere");
        check("remote page loaded", iterate_until([&] { return remote_loaded; }, std::chrono::seconds(10)));
        g_signal_handler_disconnect(view, watch);
        (void)shell.emit_all("show-view", "settings");
        (void)shell.emit_to("chat", "account-changed", nullptr);
        settle_for(std::chrono::milliseconds(800));
        const auto seen = evaluate(view, "JSON.stringify({ bridge: typeof window.__PENVASTO_BRIDGE__, got: window.__got || null })");
        check("remote page has no bridge and receives nothing",
              seen == R"("{\"bridge\":\"undefined\",\"got\":null}")", seen);
        check("remote page reaches no command", commands == commands_before,
              std::to_string(commands - commands_before) + " commands");
        check("remote page is not reported loaded", loads == loads_before, std::to_string(loads - loads_before) + " loads");
        return shell.request_exit(0);
    });
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().c_str());
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
