// Times the resampler engine alone (no package layer): a 60 s signal whole,
// and in 10 ms chunks through a stream, at the package's default filter
// (preset 0, exact tap positions), on the process's vector path.
//
//   resample_bench [--quick] [--seconds S] [--rounds R] [--pairs S:T,...]
//
// Times are the best over rounds, per call kind; the figures to compare are
// two builds (or paths, SPEECH_DSP_SIMD) run side by side, not the absolute
// times. A checksum of each result keeps the work from being optimised away
// and shows two builds agree.
#include "speech_dsp/engine/resample.h"
#include "speech_dsp/engine/simd/simd.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The defaults cover a downward and an upward conversion between 44.1 and 16 kHz and two
// whole-number reductions, by 3 and by 2.
struct Options {
    double seconds = 60.0;
    int rounds = 7;
    std::vector<std::pair<int, int>> pairs{{44100, 16000}, {16000, 44100}, {48000, 16000}, {16000, 8000}};
};

// Splits "44100:16000,16000:8000" into number pairs. An empty text gives no pairs and a trailing
// comma is accepted, but an item without a colon ends the program with code 2.
std::vector<std::pair<int, int>> parsePairs(const std::string& text) {
    std::vector<std::pair<int, int>> pairs;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a further comma, find returns npos; the minimum turns that into the end of the
        // text, so the last item is cut like the others. Stepping past it then ends the loop.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "pairs are SOURCE:TARGET, got %s\n", item.c_str());
            std::exit(2);
        }
        pairs.emplace_back(std::atoi(item.substr(0, colon).c_str()), std::atoi(item.substr(colon + 1).c_str()));
        at = comma + 1;
    }
    return pairs;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches an option's argument and moves `i` beyond it through the reference capture, so
        // the loop doesn't read the value as another option.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Options apply in the order given: "--quick --seconds 20" runs 20 s signals, while the
        // reverse order falls back to 5 s.
        if (arg == "--quick") {
            o.seconds = 5.0;
            o.rounds = 3;
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value());
        } else if (arg == "--rounds") {
            // At least one round is forced, since main's best times would otherwise stay at their
            // 1e30 start value.
            o.rounds = std::max(1, std::atoi(value()));
        } else if (arg == "--pairs") {
            o.pairs = parsePairs(value());
        } else {
            std::fprintf(stderr, "usage: resample_bench [--quick] [--seconds S] [--rounds R] [--pairs S:T,...]\n");
            std::exit(2);
        }
    }
    return o;
}

using Clock = std::chrono::steady_clock;

// Lets unique_ptr release the engine through its own C function, on every way out of main's loop
// body.
struct FreeEngine {
    void operator()(ResampleObject* obj) const { resampleObj_free(obj); }
};
using Engine = std::unique_ptr<ResampleObject, FreeEngine>;

Engine makeEngine(int source, int target) {
    ResampleObject* raw = nullptr;
    const int quality = 0;
    const int exact = 1;
    if (resampleObj_newWithStride(&raw, &quality, nullptr, nullptr, &exact) != SPEECH_DSP_OK) {
        std::fprintf(stderr, "cannot create the resampler\n");
        std::exit(1);
    }
    Engine engine(raw);
    resampleObj_setSamplate(engine.get(), source, target);
    return engine;
}

// The weights run 1 to 7 by position, so order counts as well as value: {1, 2} gives 5 and {2, 1}
// gives 4. A plain sum could not tell them apart.
double checksum(const std::vector<float>& y) {
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) sum += static_cast<double>(y[i]) * static_cast<double>(i % 7 + 1);
    return sum;
}

double whole(ResampleObject* obj, const std::vector<float>& x, std::vector<float>& y) {
    const int n = static_cast<int>(x.size());
    // The output is sized and zeroed before the clock starts, so neither allocation nor first
    // access to its memory counts as resampling time.
    y.assign(static_cast<std::size_t>(resampleObj_calDataLength(obj, n)), 0.0f);
    const auto start = Clock::now();
    resampleObj_resample(obj, x.data(), n, y.data());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Feeds the signal chunk by chunk and appends whatever each call returns, then trims `y` to the
// samples really written. That makes its length, too, comparable with the result of whole().
double streamed(ResampleObject* obj, const std::vector<float>& x, std::int64_t chunk, std::vector<float>& y) {
    const auto n = static_cast<std::int64_t>(x.size());
    y.assign(static_cast<std::size_t>(resampleObj_calDataLength(obj, static_cast<int>(n)) + 1), 0.0f);
    const auto start = Clock::now();
    // The same engine serves every round, so each one has to open a new stream before its first
    // chunk.
    resampleObj_beginStream(obj);
    std::int64_t written = 0;
    for (std::int64_t at = 0; at < n; at += chunk) {
        // The last chunk may be short: 1000 samples in chunks of 441 go in as 441, 441 and 118.
        const std::int64_t count = std::min(chunk, n - at);
        written += resampleObj_process(obj, x.data() + at, count, y.data() + written);
    }
    // The flush hands out the samples still held back at the end of the input. It is timed because
    // the stream is not complete without it.
    written += resampleObj_flush(obj, y.data() + written);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    y.resize(static_cast<std::size_t>(written));
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::printf("vector path: %s; %.0f s signals; best of %d; times in ms\n", simd_pathName(simd_processPath()),
                o.seconds, o.rounds);
    std::printf("%-16s %10s %10s %12s %14s\n", "rates", "whole", "streams", "us/chunk", "checksum");
    for (const auto& [source, target] : o.pairs) {
        // A fixed seed for each pair makes the checksums comparable between runs and builds.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float> x(static_cast<std::size_t>(o.seconds * source));
        for (float& v : x) v = noise(rng);
        // 10 ms of input in whole samples: 441 at 44100 Hz. A rate not divisible by 100 is rounded
        // down, so 22050 Hz gives 220.
        const std::int64_t chunk = source / 100;
        // Two engines keep the stream's state apart from the one-call conversion.
        Engine oneShot = makeEngine(source, target);
        Engine stream = makeEngine(source, target);
        std::vector<float> y;
        std::vector<float> z;
        double bestWhole = 1e30;
        double bestStream = 1e30;
        for (int r = 0; r < o.rounds; ++r) {
            bestWhole = std::min(bestWhole, whole(oneShot.get(), x, y));
            bestStream = std::min(bestStream, streamed(stream.get(), x, chunk, z));
        }
        // Rounds up so that a short last chunk counts as one: 1000 samples at 441 give 1440 / 441
        // = 3. This is the divisor for the time per chunk.
        const double chunks = static_cast<double>((x.size() + static_cast<std::size_t>(chunk) - 1) /
                                                  static_cast<std::size_t>(chunk));
        // Compares lengths and every sample for exact equality, with no tolerance: chunking must
        // not change a single value. The vectors hold the results of the last round.
        const bool same = y == z;
        std::printf("%6d->%-9d %10.2f %10.2f %12.2f %14.6e%s\n", source, target, bestWhole * 1e3, bestStream * 1e3,
                    bestStream * 1e6 / chunks, checksum(y), same ? "" : "  streams differ from one call!");
        // The row is printed before this exit, so the pair that differs is visible; later pairs
        // are not run.
        if (!same) return 1;
    }
    return 0;
}
