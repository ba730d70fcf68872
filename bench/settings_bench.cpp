// Load and save of a settings file with 12 shortcuts and 50 hidden apps,
// through the real data protection (key file) and the real disk.
#include <benchmark/benchmark.h>

#include "fakes/temp_folder.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "settings/settings.hpp"

namespace {

penvasto::Settings big_record() {
    penvasto::Settings s = penvasto::default_settings();
    s.device_id = "0123456789abcdef0123456789abcdef";
    s.hidden_apps.clear();
    for (int i = 0; i < 50; ++i) s.hidden_apps.push_back({"app" + std::to_string(i) + ".exe", "Application " + std::to_string(i)});
    s.shortcuts.emplace();
    for (int i = 0; i < 12; ++i)
        s.shortcuts->push_back({"c17000000000" + std::to_string(i), "Label " + std::to_string(i),
                                "Rewrite this text so that it reads more clearly, number " + std::to_string(i)});
    s.account_token = std::string(64, 't');
    return s;
}

struct Fixture {
    penvasto::testing::TempFolder tmp;
    penvasto::platform::linux_desktop::SodiumDataProtection protection{{.key_file = tmp.path() / "token.key", .use_secret_service = false}};
    std::filesystem::path path = tmp.path() / "settings.json";
    penvasto::Settings record = big_record();
};

void BM_SaveSettings(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto r = penvasto::save_settings(f.path, f.record, f.protection);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

void BM_LoadSettings(benchmark::State& state) {
    Fixture f;
    (void)penvasto::save_settings(f.path, f.record, f.protection);
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::load_settings(f.path, f.protection));
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

void BM_FormatAndParseOnly(benchmark::State& state) {
    const auto record = big_record();
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::parse_settings(penvasto::format_settings(record, record.account_token)));
}
BENCHMARK(BM_FormatAndParseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
