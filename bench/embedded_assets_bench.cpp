// Serving the packed pages (lookup, Brotli decoding, policy) and reading the
// default icon, as the program does at each page load and once at start.
#include <benchmark/benchmark.h>

#include "builtin_config/builtin_config.hpp"

namespace {

const penvasto::BuiltinConfig& config() {
    // Built once from the tables compiled into the program, with an empty second argument, and
    // shared by all the benchmarks.
    static const penvasto::BuiltinConfig c = *penvasto::build_builtin_config(penvasto::EmbeddedAssets::from_build_tables(), {});
    return c;
}

void BM_LookupEveryKey(benchmark::State& state) {
    const auto& assets = config().embedded_assets;
    const auto keys = assets.keys();
    for (auto _ : state)
        for (const auto key : keys) benchmark::DoNotOptimize(assets.file(key));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_LookupEveryKey);

void BM_ServePage(benchmark::State& state, const char* path) {
    // A new nonce is made in each iteration, so its cost is timed along with the serving.
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::serve_embedded_file(config(), path, penvasto::make_style_nonce()));
}
BENCHMARK_CAPTURE(BM_ServePage, chat_html, "/chat.html")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServePage, bubble_html, "/bubble.html")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServePage, chat_js, "/chat.js")->Unit(benchmark::kMicrosecond);

void BM_LoadDefaultIcon(benchmark::State& state) {
    const auto size = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(penvasto::load_default_window_icon({size, size}));
}
// Two icon sizes, 32 and 20 pixels square.
BENCHMARK(BM_LoadDefaultIcon)->Arg(32)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
