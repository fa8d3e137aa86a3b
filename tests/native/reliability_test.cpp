// Concurrency across the library: many threads, each with its own objects,
// get exactly the single-threaded results.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "speech_dsp/dsp/dct.h"
#include "speech_dsp/dsp/fft.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/log/log.h"
#include "speech_dsp/dsp/resample.h"
#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/dsp/window.h"
#include "test_support.h"

namespace {

using speech::dsp::FFT;
using speech::dsp::MFCC;
using speech::dsp::Resample;
using speech::dsp::STFT;
using Matrix = std::vector<std::vector<float>>;

using test_support::randomSignal;
using test_support::sameBits;

// Everything one thread computes with its own objects, in one fixed order.
struct Results {
    std::vector<float> fftRe, fftIm, dct, window, direct, istft, resampled;
    Matrix stftRe, stftIm, mfcc;
};

struct Objects {
    FFT fft{9};
    STFT stft{8, hann, 100};
    Resample resample{16000, 11025};
    MFCC mfcc{[] {
        MFCC::Params p;
        p.sample_rate = 16000;
        p.radix2_exp = 9;
        return p;
    }()};
};

Results compute(Objects& o, const std::vector<float>& x) {
    Results r;
    std::vector<float> head(x.begin(), x.begin() + 512);
    auto spectrum = o.fft.forward(head, {});
    r.fftRe = std::move(spectrum.first);
    r.fftIm = std::move(spectrum.second);
    r.dct = o.fft.dct(head, true);
    r.window = speech::dsp::window::generate(kaiser, 333);
    r.direct = speech::dsp::dctII(std::vector<float>(x.begin(), x.begin() + 200), 13, true);
    auto spectra = o.stft.stft(x);
    r.istft = o.stft.istft(spectra.first, spectra.second, 0);
    r.stftRe = std::move(spectra.first);
    r.stftIm = std::move(spectra.second);
    r.resampled = o.resample.resample(x);
    r.mfcc = o.mfcc.compute(x);
    return r;
}

bool same(const Results& a, const Results& b) {
    return sameBits(a.fftRe, b.fftRe) && sameBits(a.fftIm, b.fftIm) && sameBits(a.dct, b.dct) &&
           sameBits(a.window, b.window) && sameBits(a.direct, b.direct) && sameBits(a.istft, b.istft) &&
           sameBits(a.resampled, b.resampled) && sameBits(a.stftRe, b.stftRe) && sameBits(a.stftIm, b.stftIm) &&
           sameBits(a.mfcc, b.mfcc);
}

// The library logs every call; a sink that drops records keeps the run quiet
// and still goes through the logging layer's lock from every thread.
class QuietLog {
public:
    QuietLog() : sink_(std::make_shared<murmur::CallbackSink>([](const murmur::Record&) {})) {
        murmur::addSink(sink_);
    }
    ~QuietLog() { murmur::removeSink(sink_); }

private:
    std::shared_ptr<murmur::Sink> sink_;
};

TEST(ManyThreads, OwnObjectsGiveSingleThreadedResultsBitForBit) {
    QuietLog quiet;
    std::vector<std::vector<float>> inputs;
    for (unsigned s = 0; s < 4; ++s) inputs.push_back(randomSignal(4000 + 977 * s, s));
    std::vector<Results> expected;
    {
        Objects single;
        for (const auto& x : inputs) expected.push_back(compute(single, x));
    }

    constexpr int kThreads = 8;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> mismatches{0}, rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Objects own;  // constructed concurrently with the other threads' objects
            // A few seconds of work, and at least two rounds even on a slow (instrumented) run.
            for (int round = 0; round < 2 || std::chrono::steady_clock::now() < deadline; ++round) {
                const size_t i = static_cast<size_t>(t + round) % inputs.size();
                if (!same(compute(own, inputs[i]), expected[i])) ++mismatches;
                ++rounds;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GE(rounds.load(), kThreads);
}

// Objects created and released on many threads at once while others compute.
TEST(ManyThreads, ConcurrentCreationAndReleaseOfEngineObjects) {
    QuietLog quiet;
    const std::vector<float> x = randomSignal(3000, 11);
    Objects reference;
    const Results expected = compute(reference, x);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 6; ++round) {
                Objects fresh;
                if (!same(compute(fresh, x), expected)) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
