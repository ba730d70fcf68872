// Load and save of a settings file with 12 shortcuts and 50 hidden apps,
// through the real data protection (key file) and the real disk.
#include <benchmark/benchmark.h>

#include "core/json_read.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "settings/settings.hpp"

namespace {

penvasto::Settings big_record() {
    penvasto::Settings s = penvasto::default_settings();
    s.device_id = "0123456789abcdef0123456789abcdef";
    s.hidden_apps.clear();
    // The default hidden apps are cleared first, so there are exactly 50.
    for (int i = 0; i < 50; ++i) s.hidden_apps.push_back({"app" + std::to_string(i) + ".exe", "Application " + std::to_string(i)});
    // The shortcuts are optional and are engaged here with an empty list before the 12 are added.
    s.shortcuts.emplace();
    for (int i = 0; i < 12; ++i)
        s.shortcuts->push_back({"c17000000000" + std::to_string(i), "Label " + std::to_string(i),
                                "Rewrite this text so that it reads more clearly, number " + std::to_string(i)});
    s.account_token = std::string(64, 't');
    return s;
}

// Members are built in the order they are declared, so the temporary folder exists before the key
// file path and the settings path are taken from it.
struct Fixture {
    penvasto::testing::TempFolder tmp;
    // The key file sits in the temporary folder and the secret service is off, so only the key
    // file and the disk are used.
    penvasto::platform::linux_desktop::SodiumDataProtection protection{{.key_file = tmp.path() / "token.key", .use_secret_service = false}};
    std::filesystem::path path = tmp.path() / "settings.json";
    penvasto::Settings record = big_record();
};

void BM_SaveSettings(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto r = penvasto::save_settings(f.path, f.record, f.protection);
        // A failed save stops the benchmark with its error rather than timing failures.
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

void BM_LoadSettings(benchmark::State& state) {
    Fixture f;
    (void)penvasto::save_settings(f.path, f.record, f.protection);
    // Loads the same file every time; it is written once before the loop.
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::load_settings(f.path, f.protection));
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

void BM_FormatAndParseOnly(benchmark::State& state) {
    const auto record = big_record();
    // Formatting and parsing alone, with no disk and no data protection, separates their cost from
    // the I/O and encryption timed above.
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::parse_settings(penvasto::format_settings(record, record.account_token)));
}
BENCHMARK(BM_FormatAndParseOnly)->Unit(benchmark::kMicrosecond);

// Settings files with unknown members nested or spread out: the time per
// byte must not grow with the size (range: the file's size in kB).
std::string nested_unknown_member(std::size_t kilobytes, std::size_t depth) {
    // A group of depth empty lists nested inside each other: depth 2 gives "[[]]".
    const std::string lists = std::string(depth, '[') + std::string(depth, ']');
    std::string text = R"({"onboarded": true, "future": [)";
    while (text.size() < kilobytes * 1024) text += lists + ",";
    // Groups are repeated until the text reaches the size, then the list is closed with 0. With 16
    // kB and depth 1, "[]," repeats until the text is at least 16,384 bytes.
    return text + "0]}";
}

void BM_ParseUnknownMember128Deep(benchmark::State& state) {
    // Two levels fewer than the limit leave room for the outer object and the future list.
    const std::string text = nested_unknown_member(static_cast<std::size_t>(state.range(0)), penvasto::kJsonMaxDepth - 2);
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::parse_settings(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Multiplier 8 from 16 to 1024 runs the sizes 16, 128 and 1024 kB, so the times per byte can be
// compared across a 64-fold growth.
BENCHMARK(BM_ParseUnknownMember128Deep)->RangeMultiplier(8)->Range(16, 1024)->Unit(benchmark::kMillisecond);

void BM_ParseWideList(benchmark::State& state) {
    const std::string text = nested_unknown_member(static_cast<std::size_t>(state.range(0)), 1);
    // The generic value parser is used here, not the settings reader.
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::parse_json_value(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWideList)->RangeMultiplier(8)->Range(16, 1024)->Unit(benchmark::kMillisecond);

// 100,000 levels: refused at level 129, whatever follows.
void BM_RefuseTooDeep(benchmark::State& state) {
    // The parse must stop at the depth limit, so the time should not depend on the 100,000 levels.
    const std::string text = R"({"future": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::parse_settings(text));
}
BENCHMARK(BM_RefuseTooDeep)->Unit(benchmark::kMicrosecond);

}  // namespace
