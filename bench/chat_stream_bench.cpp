// The chat line reader on a long answer (about 6,000 words, one event per
// word, as the writing service streams it) in realistic pieces, side by side
// with the npm package eventsource-parser framing the same bytes in Node.js.
// Reports both throughputs, their ratio, and the bytes scanned per input byte
// when the stream arrives one byte at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/event_stream.hpp"
#include "fakes/temp_folder.hpp"

namespace {

// One stream, kept as one buffer so that framing reads it in place, plus the sizes of the pieces
// it is fed in; the sizes add up to the buffer's length.
struct Recording {
    std::string bytes;
    std::vector<std::size_t> pieces;  // sizes, in order
};

// The stream as the local writing service writes it, cut into pieces of 16 to
// 600 bytes the way TLS records and socket reads deliver them.
const Recording& recording() {
    // Built once, on first use, and shared by every benchmark and by the Node comparison, so all
    // of them frame exactly the same bytes in the same pieces.
    static const Recording r = [] {
        static const std::array<const char*, 24> words = {
            "the", "quick", "brown", "fox", "writes", "a", "clear", "and", "friendly", "note", "to", "every",
            "reader", "who", "wants", "understand", "what", "happened", "caf\u00e9", "na\u00efve", "why", "it",
            "matters", "\u00fcber"};
        Recording rec;
        // A fixed seed for a small linear congruential generator makes the word choice, the commas
        // and the cuts the same on every run.
        std::uint32_t x = 12345;
        auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 8); };
        rec.bytes += ": stream opened\n\n";
        for (int i = 0; i < 6000; ++i) {
            // Each word except the first starts with a space, so the joined deltas read as one
            // text.
            std::string word = (i ? " " : "") + std::string(words[next() % words.size()]);
            // About one word in eleven gets a comma.
            if (next() % 11 == 0) word += ",";
            nlohmann::json chunk = {{"id", "chatcmpl-4e1cdb18a68b"}, {"object", "chat.completion.chunk"},
                                    {"created", 1700000000}, {"model", "penvasto-local"},
                                    {"choices", {{{"index", 0}, {"delta", {{"content", word}}}, {"finish_reason", nullptr}}}}};
            // Each event is one data line followed by a blank line.
            rec.bytes += "data: " + chunk.dump() + "\n\n";
        }
        rec.bytes += "data: [DONE]\n\n";
        for (std::size_t pos = 0; pos < rec.bytes.size();) {
            // Sizes run from 16 to 600 (16 + 0..584), and the last piece is clipped to what is
            // left, so with 10 bytes remaining n is 10.
            const std::size_t n = std::min<std::size_t>(16 + next() % 585, rec.bytes.size() - pos);
            rec.pieces.push_back(n);
            pos += n;
        }
        return rec;
    }();
    return r;
}

// Feeds the pieces in order, each a view into the recording without a copy, so the pieces must add
// up to at most its length. Events and data bytes are summed into one value for DoNotOptimize to
// keep.
std::size_t frame(const Recording& rec, const std::vector<std::size_t>& pieces, std::uint64_t* scanned = nullptr) {
    penvasto::EventLineFramer framer;
    std::size_t events = 0, data_bytes = 0, pos = 0;
    for (std::size_t n : pieces) {
        framer.feed(std::string_view(rec.bytes).substr(pos, n), [&](std::string_view data) {
            ++events;
            data_bytes += data.size();
            // Every event is accepted.
            return true;
        });
        pos += n;
    }
    // The count of bytes the framer scanned is read only when asked for, after the last piece.
    if (scanned) *scanned = framer.scanned();
    return events + data_bytes;
}

// Adds up the text length of every chat event, so the JSON of each event is read as well as
// framed.
std::size_t read_all(const Recording& rec) {
    penvasto::ChatStreamReader reader;
    std::size_t text = 0, pos = 0;
    for (std::size_t n : rec.pieces) {
        reader.feed(std::string_view(rec.bytes).substr(pos, n), [&](const penvasto::ChatEvent& e) { text += e.text.size(); });
        pos += n;
    }
    return text;
}

void BM_FrameRecordedStream(benchmark::State& state) {
    const auto& rec = recording();
    for (auto _ : state) benchmark::DoNotOptimize(frame(rec, rec.pieces));
    // The byte count makes the report show throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.bytes.size()));
}
BENCHMARK(BM_FrameRecordedStream)->Unit(benchmark::kMicrosecond);

void BM_FrameOneBytePieces(benchmark::State& state) {
    const auto& rec = recording();
    // One-byte pieces are the most piece boundaries a stream can have: every event is split across
    // many feeds.
    const std::vector<std::size_t> ones(rec.bytes.size(), 1);
    for (auto _ : state) benchmark::DoNotOptimize(frame(rec, ones));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.bytes.size()));
}
BENCHMARK(BM_FrameOneBytePieces)->Unit(benchmark::kMicrosecond);

// Framing plus the JSON of every event: what a chat call does per piece.
void BM_ReadRecordedStreamWithJson(benchmark::State& state) {
    const auto& rec = recording();
    for (auto _ : state) benchmark::DoNotOptimize(read_all(rec));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.bytes.size()));
}
BENCHMARK(BM_ReadRecordedStreamWithJson)->Unit(benchmark::kMicrosecond);

// Best of several runs, measured like the Node side.
double best_mb_per_s(int runs) {
    const auto& rec = recording();
    // The starting value is larger than any real time, so the first run always replaces it.
    double best_ns = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(frame(rec, rec.pieces));
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        best_ns = std::min(best_ns, ns);
    }
    // Bytes per nanosecond times 1e3 gives MB/s: 1,000,000 bytes in 1,000,000 ns is 1 byte/ns, or
    // 1000 MB/s.
    return static_cast<double>(rec.bytes.size()) / best_ns * 1e3;
}

// Runs the command through the shell and collects its standard output in 4 KiB reads. A nonzero
// exit status clears what was read, so the callers see failure as empty output.
std::string run_and_read(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
        if (::pclose(p) != 0) out.clear();
    }
    return out;
}

void compare_with_eventsource_parser() {
    const auto& rec = recording();
    std::uint64_t scanned = 0;
    // The scan ratio is measured on the one-byte split, the hardest case for it.
    frame(rec, std::vector<std::size_t>(rec.bytes.size(), 1), &scanned);
    std::printf("\nRecorded stream: %zu bytes, 6000 delta events, %zu pieces of 16 to 600 bytes\n", rec.bytes.size(),
                rec.pieces.size());
    std::printf("1-byte pieces: %.3f bytes scanned per input byte (goal: at most 2)\n",
                static_cast<double>(scanned) / static_cast<double>(rec.bytes.size()));

    // Thirty runs, the same count that is passed to the Node script.
    const double ours = best_mb_per_s(30);
    std::printf("native line reader, framing: %.1f MB/s\n", ours);

    const std::filesystem::path dir = PENVASTO_BENCH_DIR "/eventsource";
    if (!std::filesystem::exists(dir / "node_modules/eventsource-parser")) {
        std::printf("eventsource-parser comparison skipped: run `npm ci` in %s first\n", dir.c_str());
        return;
    }
    // An empty answer means the shell found no node.
    if (run_and_read("command -v node").empty()) {
        std::printf("eventsource-parser comparison skipped: node is not installed\n");
        return;
    }
    penvasto::testing::TempFolder tmp;
    // The same bytes and piece sizes are written out so that the Node side frames identical input
    // in identical pieces.
    std::ofstream(tmp.path() / "stream.bin", std::ios::binary) << rec.bytes;
    std::ofstream(tmp.path() / "pieces.json") << nlohmann::json(rec.pieces).dump();
    const std::string out = run_and_read("node '" + (dir / "frame.mjs").string() + "' '" + (tmp.path() / "stream.bin").string() +
                                         "' '" + (tmp.path() / "pieces.json").string() + "' 30");
    // Parsing without exceptions yields a discarded value on bad output, which is not an object
    // and so is caught below.
    const auto theirs = nlohmann::json::parse(out, nullptr, false);
    if (!theirs.is_object()) {
        std::printf("eventsource-parser comparison skipped: the Node script failed\n");
        return;
    }
    const double framing = theirs["framing_mb_s"];
    const double with_decoding = theirs["decode_and_framing_mb_s"];
    std::printf("eventsource-parser, framing decoded text: %.1f MB/s (with UTF-8 decoding: %.1f MB/s)\n", framing,
                with_decoding);
    // Above 1 means the native reader is faster.
    std::printf("ratio: %.2fx eventsource-parser's framing (goal: at least 3x)\n", ours / framing);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Flags the benchmark library does not know end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The comparison runs after the benchmarks, so its own timing does not overlap theirs.
    compare_with_eventsource_parser();
    return 0;
}
