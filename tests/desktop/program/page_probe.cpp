// Drives the real window shell with the real panel page and scripts it from
// outside, the way only a test can: an inline script injected into the page,
// a navigation away, and a page from another origin forced into the window.
// Prints one line per check ("ok NAME" / "FAIL NAME: why") and exits 1 on any
// failure. With --sizes it checks calls of every size instead, then ends; with
// --hostile, what a buggy or hostile page can send the shell.
#include <gtk/gtk.h>
#include <malloc.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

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

// The script's value as JSON text, or the error. A busy page may answer after the wait gave up:
// the answer then lands in a result that outlives the call.
std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    };
    auto result = std::make_shared<Result>();
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Result>> kept(static_cast<std::shared_ptr<Result>*>(data));
            auto& r = **kept;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                gchar* json = jsc_value_to_json(value, 0);
                r.text = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            } else {
                r.text = std::string("error: ") + (error ? error->message : "?");
                if (error) g_error_free(error);
            }
            r.done = true;
        },
        new std::shared_ptr<Result>(result));
    if (!iterate_until([&] { return result->done; }, std::chrono::seconds(10))) return "error: no answer in time";
    return result->text;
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

// The main loop's longest stall, by a 5 ms timer: how late it ran (wall time), and how much of
// that gap the main thread spent working (its own CPU time). On a loaded machine the thread also
// waits for a CPU; the work is what the program itself holds the loop with.
struct StallMeter {
    gint64 last = 0;
    gint64 last_cpu = 0;
    gint64 late = 0;
    gint64 busy = 0;
    guint source = 0;
    static gint64 cpu_now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<gint64>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }
    StallMeter() {
        reset();
        source = g_timeout_add(5, +[](gpointer data) -> gboolean {
            auto* meter = static_cast<StallMeter*>(data);
            const gint64 now = g_get_monotonic_time();
            const gint64 cpu = cpu_now();
            meter->late = std::max(meter->late, now - meter->last - 5000);
            meter->busy = std::max(meter->busy, cpu - meter->last_cpu);
            meter->last = now;
            meter->last_cpu = cpu;
            return G_SOURCE_CONTINUE;
        }, this);
    }
    ~StallMeter() { g_source_remove(source); }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;
    void reset() {
        last = g_get_monotonic_time();
        last_cpu = cpu_now();
        late = busy = 0;
    }
};

// Polls `expression` until it is no longer null; its JSON text.
std::string wait_value(WebKitWebView* view, const std::string& expression, std::chrono::seconds limit) {
    std::string value;
    iterate_until([&] {
        value = evaluate(view, "JSON.stringify(" + expression + ")");
        return value != "\"null\"" && !value.starts_with("error: no answer");
    }, limit);
    return value;
}

// Calls of every size through the bridge: each settles once, whether the program takes it or not,
// and reading a large post leaves the main loop free.
void check_sizes(WebKitWebView* view, const int& copies) {
    StallMeter meter;
    const int copies_before = copies;
    (void)evaluate(view, R"((() => {
        window.__big = null;
        window.__PENVASTO_BRIDGE__.invoke('copy_text', { text: 'x'.repeat(17 << 20) })
            .then((v) => { window.__big = { ok: v }; }, (e) => { window.__big = { error: e }; });
        return true;
    })())");
    const auto big = wait_value(view, "window.__big", std::chrono::seconds(60));
    check("a call over the limit is refused with a reason",
          big.find("error") != std::string::npos && big.find("MiB") != std::string::npos && copies == copies_before, big);

    (void)evaluate(view, R"((() => {
        window.__four = null;
        const b = window.__PENVASTO_BRIDGE__;
        Promise.allSettled([0, 1, 2, 3].map((i) => b.invoke('copy_text', { text: String(i).repeat(7 << 20) })))
            .then((r) => { window.__four = r.map((x) => x.status === 'fulfilled' ? x.value : 'rejected: ' + x.reason); });
        return true;
    })())");
    const auto four = wait_value(view, "window.__four", std::chrono::seconds(60));
    check("four large calls in one turn all go through",
          four == R"("[[7340032,\"000000000000\"],[7340032,\"111111111111\"],[7340032,\"222222222222\"],)"
                  R"([7340032,\"333333333333\"]]")",
          four);

    (void)evaluate(view, R"((() => {
        const b = window.__PENVASTO_BRIDGE__;
        const calls = 100000;
        const tally = { settled: 0, own: 0, error: null };
        window.__many = null;
        for (let i = 0; i < calls; ++i) {
          const text = (i + ':').padEnd(240, '.');
          b.invoke('copy_text', { text }).then((v) => {
            if (v[0] === 240 && v[1] === text.slice(0, 12)) ++tally.own;
          }, (e) => { tally.error = tally.error || String(e); }).finally(() => {
            if (++tally.settled === calls) window.__many = tally;
          });
        }
        return true;
    })())");
    const auto many = wait_value(view, "window.__many", std::chrono::seconds(120));
    check("100000 small calls in one turn each get their own answer",
          many == R"("{\"settled\":100000,\"own\":100000,\"error\":null}")", many);

    // A large call, parsed by the program, and a raw post larger than it reads.
    for (const auto& [name, script] :
         {std::pair<std::string, std::string>{"a 15 MiB call", R"((() => {
              window.__posted = null;
              window.__PENVASTO_BRIDGE__.invoke('copy_text', { text: 'z'.repeat(15 << 20) })
                  .then((v) => { window.__posted = v[0]; }, (e) => { window.__posted = String(e); });
              return true; })())"},
          {"a 19 MiB post", R"((() => {
              window.__posted = null;
              const body = '{"id":1,"cmd":"copy_text","args":{"text":"' + 'y'.repeat(19 << 20) + '"}}';
              fetch('/.bridge', { method: 'POST', body, headers: { 'X-Penvasto-Key': window.__key } }).then((r) => { window.__posted = r.status; },
                                                                 (e) => { window.__posted = String(e); });
              return true; })())"}}) {
        meter.reset();
        (void)evaluate(view, script);
        const auto posted = wait_value(view, "window.__posted", std::chrono::seconds(60));
        const long late = static_cast<long>(meter.late / 1000);
        const long busy = static_cast<long>(meter.busy / 1000);
        std::printf("stall %s: %ld ms late, %ld ms of it working (%s)\n", name.c_str(), late, busy, posted.c_str());
        // A raw post of that size costs the web engine's own hand-over on the main thread before any
        // of ours (about 150 ms here, 280 ms seen on a loaded machine); reading it whole cost 450 and more.
        const long bound = name == "a 19 MiB post" ? 400 : 250;
        check(("the main loop runs on while " + name + " is read").c_str(), busy < bound && posted != "\"null\"",
              std::to_string(busy) + " ms working, " + posted);
    }
}


// How a promise the script `call` makes settles, as the JSON text of {"ok": value} or {"error": reason}.
std::string settled(WebKitWebView* view, const std::string& call) {
    (void)evaluate(view, "window.__settled = null; (" + call +
                             ").then((v) => ({ ok: v }), (e) => ({ error: e })).then((r) => { window.__settled = r; }); true");
    return wait_value(view, "window.__settled", std::chrono::seconds(60));
}

// A normal call still gets its own answer.
void check_still_answers(WebKitWebView* view, const std::string& after) {
    const auto still = settled(view, "window.__PENVASTO_BRIDGE__.invoke('copy_text', { text: 'still here' })");
    check(("a normal call is answered after " + after).c_str(), still == R"("{\"ok\":[10,\"still here\"]}")", still);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// What a buggy or hostile script in the page can send: every call settles, nothing ends the
// program, and what the shell keeps for the page stays bounded.
void check_hostile(WebKitWebView* view, const int& copies) {
    // Bodies the web engine cannot hand over as text; reading one ended the program.
    (void)evaluate(view, R"((() => {
        window.__blobs = null;
        const form = new FormData();
        form.append('f', new Blob(['x']));
        const bodies = [new Blob([]), new Blob(['{"loaded":true}'], { type: 'text/plain;charset=UTF-8' }),
                        new File(['x'], 'x.txt'), form];
        const asked = bodies.map((body) => fetch('/.bridge', { method: 'POST', body }));
        asked.push(fetch('/.bridge', { cache: 'no-store' }));  // a GET that would take the bridge's answers
        Promise.all(asked.map((p) => p.then((r) => r.status, (e) => String(e)))).then((s) => { window.__blobs = s; });
        return true;
    })())");
    const auto blobs = wait_value(view, "window.__blobs", std::chrono::seconds(30));
    check("posts of a Blob, a File and a FormData and a GET of the page's own are refused",
          blobs == R"("[403,403,403,403,403]")", blobs);
    check_still_answers(view, "the page's own requests");

    (void)evaluate(view, R"((() => {
        window.__cut = null;
        const b = window.__PENVASTO_BRIDGE__;
        Promise.allSettled(['\ud83d', 'a\udc00b'].map((text) => b.invoke('copy_text', { text })))
            .then((r) => { window.__cut = r.map((x) => x.status === 'fulfilled' ? x.value : 'rejected: ' + x.reason); });
        return true;
    })())");
    const auto cut = wait_value(view, "window.__cut", std::chrono::seconds(30));
    check("a text with a lone surrogate arrives mended", cut == "\"[[3,\\\"\xEF\xBF\xBD\\\"],[5,\\\"a\xEF\xBF\xBD" "b\\\"]]\"", cut);
    check_still_answers(view, "the lone surrogates");

    const auto deep = settled(view, R"((() => {
        let deep = [];
        for (let i = 0; i < 200; ++i) deep = [deep];
        return window.__PENVASTO_BRIDGE__.invoke('copy_text', { text: 'x', deep });
    })())");
    check("a call nested too deep is refused with its reason", deep.find("nesting deeper than 128 levels") != std::string::npos, deep);
    check_still_answers(view, "the deep call");

    const auto sixteen = settled(view, "window.__PENVASTO_BRIDGE__.invoke('copy_text', { text: 'x'.repeat(16 << 20) })");
    check("a 16 MiB text is refused with the size it has", sixteen.find("the call is 16.0000") != std::string::npos &&
          sixteen.find("MiB, more than the 16 MiB") != std::string::npos, sixteen);

    // A piece that is not the bridge's, and one with the bridge's key, while a call goes out in pieces.
    for (const bool keyed : {false, true}) {
        (void)evaluate(view, std::string(R"((() => {
            window.__pieces = null;
            const keyed = )") + (keyed ? "true" : "false") + R"(;
            const call = window.__PENVASTO_BRIDGE__.invoke('copy_text', { text: 'q'.repeat(8 << 20) })
                .then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
            const headers = { 'X-Penvasto-Part': 'start' };
            if (keyed) headers['X-Penvasto-Key'] = window.__key;
            const stray = fetch('/.bridge', { method: 'POST', headers, body: '{"id":1' }).then((r) => r.status);
            Promise.all([call, stray]).then((r) => { window.__pieces = r; });
            return true;
        })())");
        const auto pieces = wait_value(view, "window.__pieces", std::chrono::seconds(60));
        if (!keyed) {
            check("a stray piece from elsewhere leaves a call in pieces whole",
                  pieces == R"("[{\"ok\":[8388608,\"qqqqqqqqqqqq\"]},403]")", pieces);
        } else {
            check("a stray piece with the key settles the call in pieces",
                  pieces.find("\"ok\\\":[8388608") != std::string::npos ||
                      pieces.find("the program did not take the message") != std::string::npos, pieces);
        }
    }
    check_still_answers(view, "the stray pieces");

    // The shell's answer to its own post names a line it cannot read; a repeated member is refused.
    const int copies_before = copies;
    (void)evaluate(view, R"((() => {
        window.__raw = null;
        const post = (body) => fetch('/.bridge', { method: 'POST', headers: { 'X-Penvasto-Key': window.__key }, body })
            .then((r) => r.text().then((t) => [r.status, t]));
        Promise.all([post('{"loaded":true}\n{"id":99001,"cmd":"copy_text","args":{"text":"\\ud83d'),
                     post('{"id":99002,"cmd":"copy_text","args":{"text":"a","text":"b"}}')])
            .then((r) => { window.__raw = r; });
        return true;
    })())");
    const auto raw = wait_value(view, "window.__raw", std::chrono::seconds(30));
    check("a post's unreadable line is named in its answer, a repeated member refused",
          raw.find(R"([200,\"[[1,\\\"invalid page message: )") != std::string::npos &&
              raw.find(R"([204,\"\"])") != std::string::npos && copies == copies_before,
          raw + ", " + std::to_string(copies - copies_before) + " copies");

    // Listening: a few names the shell keeps, no more, and no long ones.
    malloc_trim(0);
    const long before = resident_kib();
    (void)evaluate(view, R"((() => {
        window.__names = null;
        const b = window.__PENVASTO_BRIDGE__;
        const many = Array.from({ length: 100000 }, (_, i) => 'flood-' + i);
        const long = Array.from({ length: 200 }, (_, i) => String(i).padEnd(1 << 20, '.'));
        const tally = (names) => Promise.allSettled(names.map((n) => b.listen(n, () => {})))
            .then((r) => r.filter((x) => x.status === 'fulfilled').length);
        tally(many).then((a) => tally(long).then((b) => { window.__names = [a, b]; }));
        return true;
    })())");
    const auto names = wait_value(view, "window.__names", std::chrono::seconds(120));
    settle_for(std::chrono::seconds(2));  // the last answers on their way out
    malloc_trim(0);
    const long grown = resident_kib() - before;
    std::printf("listen flood: %s taken, resident memory %+ld KiB\n", names.c_str(), grown);
    const bool capped = names.starts_with("\"[") && names.ends_with(",0]\"") && std::stoi(names.substr(2)) < 64;
    // Kept, the names would hold over 200 MiB; what the flood leaves besides is the allocator's.
    check("a flood of listened names is capped and keeps memory", capped && grown < 16 * 1024,
          names + ", " + std::to_string(grown) + " KiB");
    check_still_answers(view, "the listen flood");
}

}  // namespace

int main(int argc, char** argv) {
    auto config = penvasto::build_config_on_large_stack(penvasto::EmbeddedAssets::from_build_tables(), {});
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 2;
    }
    GtkWindowShell shell(argv[0], std::vector<std::string>(argv, argv + argc));
    shell.use_config(*config);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    int commands = 0;
    int copies = 0;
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
        if (call.name == "copy_text") {  // the text's length and head, not the clipboard
            const auto& text = std::get<penvasto::JsonDocument>(call.args).value["text"].get_ref<const std::string&>();
            ++copies;
            call.responder->resolve(penvasto::Json::array({text.size(), text.substr(0, 12)}));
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
        // The key the bridge shows on its posts, for the raw posts below that stand for its own.
        (void)evaluate(view, "window.__key = '" + std::string(shell.page_bridge_key()) + "'; true");
        if (mode == "--sizes" || mode == "--hostile") {
            if (mode == "--sizes") check_sizes(view, copies);
            else check_hostile(view, copies);
            return shell.request_exit(0);
        }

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

        // Bad input on the bridge path: a wrong method is refused, so is a post without the bridge's
        // key, and a bad line is named in the answer while the lines after it in the same post still
        // arrive.
        const int commands_before_bad = commands;
        (void)evaluate(view, R"((() => {
            window.__bad = null;
            const body = 'not json\n{"id":9000,"cmd":"get_settings","args":{}}';
            Promise.all([fetch('/.bridge', { method: 'PUT', body: 'x' }).then((r) => r.status),
                         fetch('/.bridge', { method: 'POST', body }).then((r) => r.status),
                         fetch('/.bridge', { method: 'POST', body, headers: { 'X-Penvasto-Key': window.__key } })
                             .then((r) => r.status)])
                .then((s) => { window.__bad = s; }, (e) => { window.__bad = String(e); });
            return true;
        })())");
        std::string bad;
        iterate_until([&] { return (bad = evaluate(view, "JSON.stringify(window.__bad)")) != "\"null\""; },
                      std::chrono::seconds(10));
        check("bridge refuses other methods and reads past a bad line",
              bad == R"("[405,403,200]")" && commands == commands_before_bad + 1,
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
