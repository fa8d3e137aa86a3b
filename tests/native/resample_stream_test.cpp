// Resampler streams: the engine's stream calls and speech::dsp::ResampleStream
// give, over any chunking of a signal, exactly the one-shot result of the
// whole signal; they hold back no more than the right wing needs, keep a
// bounded history, and refuse calls out of order without losing their state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "speech_dsp/dsp/resample.h"
#include "speech_dsp/engine/resample.h"
#include "engine/resample_internal.h"
#include "engine/resample_plan.h"
#include "speech_dsp/engine/simd/simd.h"
#include "log_capture.h"
#include "test_support.h"

namespace {

using Engine = std::unique_ptr<ResampleObject, test_support::FreeWith<resampleObj_free>>;
using test_support::firstDifference;
using test_support::messageOf;

// Cases are brace-initialised by position, so a new field belongs at the end with a default, as
// exactStride has. A quality of 0 or more picks a preset and leaves zeroCrossings unused; a source
// above 0 picks the rates and leaves ratio unused.
struct StreamCase {
    const char* name;
    int quality;        // preset, or -1 for the short custom table below
    int zeroCrossings;  // custom table (too short for lane tables: plain loop)
    int source;         // rates, or 0 to set `ratio` directly
    int target;
    float ratio;
    bool scale;
    bool continuous;  // the one-shot continuous flag, which streams ignore
    bool exactStride = false;
};
// gtest finds this overload by argument-dependent lookup and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Builds the engine object a case describes and hands its ownership to the smart pointer. The
// checks are EXPECT, since gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one.
Engine createCase(const StreamCase& c) {
    const int scale = c.scale ? 1 : 0;
    const int continuous = c.continuous ? 1 : 0;
    const int exact = c.exactStride ? 1 : 0;
    ResampleObject* obj = nullptr;
    if (c.quality >= 0) {
        EXPECT_EQ(resampleObj_newWithStride(&obj, &c.quality, &scale, &continuous, &exact), SPEECH_DSP_OK);
    } else {
        // With 9 bits the table has 2^9 = 512 steps per zero crossing, so 6 crossings give 6 * 512
        // + 1 = 3073 entries, against 32769 for the 64 crossings of preset 0.
        const int tableBits = 9;
        EXPECT_EQ(resampleObj_newWithWindowAndStride(&obj, &c.zeroCrossings, &tableBits, nullptr, nullptr, nullptr,
                                                     &scale, &continuous, &exact),
                  SPEECH_DSP_OK);
    }
    if (c.source > 0) {
        resampleObj_setSamplate(obj, c.source, c.target);
    } else {
        resampleObj_setSamplateRatio(obj, c.ratio);
    }
    return Engine(obj);
}

// The whole signal in one one-shot call of the plain loop: the reference.
std::vector<float> oneShot(ResampleObject* obj, const std::vector<float>& x) {
    // A case may have set the continuous flag, which does change a one-shot call though not a
    // stream. The flag is cleared for the reference and put back afterwards, so the object returns
    // to the caller as it came.
    const int keep = resampleObj_isContinueEnabled(obj);
    resampleObj_enableContinue(obj, 0);
    const int n = static_cast<int>(x.size());
    std::vector<float> y(static_cast<std::size_t>(resampleObj_calDataLength(obj, n)), 0.0f);
    // A signal too short for a single output leaves y empty, and there is then nothing to compute.
    // The path is named outright so that each SIMD path is measured against the same scalar bits,
    // whatever the machine would choose by itself.
    if (!y.empty()) resampleObj_resampleWithSimdPath(obj, x.data(), n, y.data(), "scalar");
    resampleObj_enableContinue(obj, keep);
    return y;
}

// Chunk lengths summing to n; zero-length chunks are allowed.
using Pattern = std::function<std::vector<std::int64_t>(std::int64_t n)>;

// Repeats the given lengths until n samples are covered and cuts the last chunk to fit: n = 1000
// with {0, 441, 0, 0, 160} gives 0, 441, 0, 0, 160, 0, 399. At least one length must be positive,
// or the loop makes no progress; n = 0 gives no chunks.
std::vector<std::int64_t> cycle(std::int64_t n, const std::vector<std::int64_t>& lengths) {
    std::vector<std::int64_t> chunks;
    std::size_t k = 0;
    for (std::int64_t done = 0; done < n; ++k) {
        const std::int64_t len = std::min(lengths[k % lengths.size()], n - done);
        chunks.push_back(len);
        done += len;
    }
    return chunks;
}

// The name appears in failure messages and is also compared in the engine test to leave one
// pattern out, so renaming a pattern can change what runs.
struct NamedPattern {
    const char* name;
    Pattern chunks;
};

// For n = 0 the "one huge" pattern still makes one call with a zero-length chunk while the others
// make none, so an empty signal is streamed both with and without a process call.
const std::vector<NamedPattern>& patterns() {
    static const std::vector<NamedPattern> all = {
        {"ones", [](std::int64_t n) { return cycle(n, {1}); }},
        {"primes", [](std::int64_t n) { return cycle(n, {2, 3, 5, 7, 11, 13, 101, 997, 4099}); }},
        {"zero between", [](std::int64_t n) { return cycle(n, {0, 441, 0, 0, 160}); }},
        {"random",
         [](std::int64_t n) {
             // Seeding with n makes the chunk lengths a function of the signal length, so a
             // failure can be repeated from the values in its message.
             std::mt19937 gen(static_cast<unsigned>(n));
             std::uniform_int_distribution<std::int64_t> len(0, 3000);
             std::vector<std::int64_t> lengths(64);
             for (auto& l : lengths) l = len(gen);
             lengths[0] = 1;  // no all-zero cycle
             return cycle(n, lengths);
         }},
        {"one huge", [](std::int64_t n) { return std::vector<std::int64_t>{n}; }},
        {"beyond the piece", [](std::int64_t n) { return cycle(n, {20000, 17, 30001}); }},
    };
    return all;
}

// Streams x in the given chunks; every call must write exactly what the
// length queries announced.
std::vector<float> streamed(ResampleObject* obj, const std::vector<float>& x, const std::vector<std::int64_t>& chunks,
                            int path) {
    // Beginning here lets one object serve many chunkings in a row: the previous pass ended in a
    // flush, after which process is refused until a new stream begins.
    EXPECT_EQ(resampleObj_beginStreamWithSimdPath(obj, simd_pathName(path)), SPEECH_DSP_OK);
    std::vector<float> y;
    std::int64_t offset = 0;
    for (std::int64_t len : chunks) {
        // The query has to come before the call it describes, because the answer depends on the
        // samples received so far and process moves that state on.
        const std::int64_t expected = resampleObj_processLength(obj, len);
        // An output that is counted but never written stays NaN and so cannot match a finite
        // one-shot result. Zeros could pass unnoticed.
        std::vector<float> part(static_cast<std::size_t>(expected), std::nanf(""));
        // Early chunks often yield nothing. The buffer is then empty and its data() may be null,
        // so a null output has to be accepted when no outputs are due, and the call returns 0.
        EXPECT_EQ(resampleObj_process(obj, x.data() + offset, len, part.data()), expected);
        y.insert(y.end(), part.begin(), part.end());
        offset += len;
    }
    // What remains are the outputs whose right wing reaches past the last sample; they can only be
    // computed once the signal is known to have ended.
    const std::int64_t rest = resampleObj_flushLength(obj);
    std::vector<float> part(static_cast<std::size_t>(rest), std::nanf(""));
    EXPECT_EQ(resampleObj_flush(obj, part.data()), rest);
    y.insert(y.end(), part.begin(), part.end());
    return y;
}

// Lists the indices of the SIMD paths that can run here. Names are walked until simd_pathName
// returns null, and a path is kept when a throwaway object can begin a stream with it, so the
// tests skip what this machine or build does not offer.
std::vector<int> paths() {
    std::vector<int> all = {0};
    for (int k = 1; simd_pathName(k) != nullptr; ++k) {
        ResampleObject* probe = nullptr;
        resampleObj_new(&probe, nullptr, nullptr, nullptr);
        if (resampleObj_beginStreamWithSimdPath(probe, simd_pathName(k)) == SPEECH_DSP_OK) all.push_back(k);
        resampleObj_free(probe);
    }
    return all;
}

// ------------------------------------------------------------ engine streams

class ResampleStreamExact : public ::testing::TestWithParam<StreamCase> {};

// Every chunking of signals with lengths around the filter's reach gives the
// one-shot result of the whole signal, bit for bit, with every path.
TEST_P(ResampleStreamExact, ChunksConcatenateToTheOneShotResult) {
    Engine obj = createCase(GetParam());
    // The latency depends on the rates and the table, so the critical signal lengths are derived
    // from it for each case rather than fixed.
    const std::int64_t q = resampleObj_latency(obj.get());
    // The lengths below include q - 1, which would be negative for a latency of 0.
    ASSERT_GT(q, 0);
    const std::vector<int> all = paths();
    unsigned seed = 1;
    // Output 0 lies at time 0 and needs more than q samples. Up to n = q the whole result
    // therefore comes out of flush, and q + 1 is the first length at which process itself can
    // write. The two long signals are there for steady running.
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, q - 1, q, q + 1, 2 * q + 3, std::int64_t{4999}, std::int64_t{40000}}) {
        const std::vector<float> x = test_support::randomSignal(static_cast<std::size_t>(n), seed++);
        // One reference serves all chunkings and paths of this length, as neither may influence
        // the result.
        const std::vector<float> expected = oneShot(obj.get(), x);
        for (const NamedPattern& pattern : patterns()) {
            if (n > 5000 && std::string(pattern.name) == "ones") continue;  // long; covered by shorter signals
            const std::vector<std::int64_t> chunks = pattern.chunks(n);
            for (int path : all) {
                EXPECT_EQ(firstDifference(streamed(obj.get(), x, chunks, path), expected), -1)
                    << "n=" << n << ", chunks " << pattern.name << ", path " << simd_pathName(path);
            }
        }
    }
}

// The rate pairs differ in how many output phases they cycle through: 48000 to 16000 reduces to
// 3:1 and has one, 16000 to 10000 reduces to 8:5 and has five, 44100 to 16000 reduces to 441:160
// and has 160. The names become test names, in which gtest accepts only letters, digits and
// underscores, hence ratio_0_3.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResampleStreamExact,
    ::testing::Values(StreamCase{"p0_44k1_16k", 0, 0, 44100, 16000, 0, false, false},
                      StreamCase{"p0_16k_44k1", 0, 0, 16000, 44100, 0, false, false},
                      StreamCase{"p0_48k_16k", 0, 0, 48000, 16000, 0, false, false},
                      StreamCase{"p0_16k_8k", 0, 0, 16000, 8000, 0, false, false},
                      StreamCase{"p0_8k_16k", 0, 0, 8000, 16000, 0, false, false},
                      StreamCase{"p0_16k_48k_scaled", 0, 0, 16000, 48000, 0, true, false},
                      StreamCase{"p0_48k_44k1", 0, 0, 48000, 44100, 0, false, false},
                      StreamCase{"p0_16k_10k", 0, 0, 16000, 10000, 0, false, false},
                      StreamCase{"p0_44k1_16k_scaled_continuous_flag", 0, 0, 44100, 16000, 0, true, true},
                      StreamCase{"p1_16k_44k1_scaled", 1, 0, 16000, 44100, 0, true, false},
                      StreamCase{"p1_48k_16k", 1, 0, 48000, 16000, 0, false, false},
                      StreamCase{"p2_44k1_16k", 2, 0, 44100, 16000, 0, false, false},
                      StreamCase{"p2_16k_8k_scaled", 2, 0, 16000, 8000, 0, true, false},
                      StreamCase{"ratio_0_3", 0, 0, 0, 0, 0.3f, false, false},
                      StreamCase{"ratio_1_7", 0, 0, 0, 0, 1.7f, false, false},
                      StreamCase{"short_table_44k1_16k", -1, 6, 44100, 16000, 0, false, false},
                      // Exact tap positions: per-phase rows, and the plain loop where there are none.
                      StreamCase{"exact_p0_44k1_16k", 0, 0, 44100, 16000, 0, false, false, true},
                      StreamCase{"exact_p0_48k_16k", 0, 0, 48000, 16000, 0, false, false, true},
                      StreamCase{"exact_p0_48k_44k1", 0, 0, 48000, 44100, 0, false, false, true},
                      StreamCase{"exact_p1_48k_16k_scaled", 1, 0, 48000, 16000, 0, true, false, true},
                      StreamCase{"exact_p2_44k1_16k", 2, 0, 44100, 16000, 0, false, false, true},
                      StreamCase{"exact_ratio_0_3", 0, 0, 0, 0, 0.3f, false, false, true},
                      StreamCase{"exact_short_table_44k1_16k", -1, 6, 44100, 16000, 0, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Infinities, NaNs, signed zeros and subnormals in 10 ms chunks, where blocks
// serve the outputs: a lane whose wing has not started or has ended adds
// nothing in that row, so a special value reaches exactly the outputs whose
// wings read it, also after the history has been moved (long enough for
// several moves) and left old samples behind, and with exact tap positions,
// whose wings differ in length by up to two terms.
TEST(ResampleStreamExactSamples, SpecialValuesGiveTheOneShotBitsOnEveryPath) {
    // The values are kept as bit patterns because a float literal cannot express the sign or
    // payload of a NaN, and the comparison is meant to cover those bits too.
    const std::uint32_t specials[] = {0x7fc00000u, 0xffc00000u, 0x7f800000u, 0xff800000u,
                                      0x80000000u, 0x00000001u, 0x7fc12345u};
    struct Case {
        int source, target;
        bool exactStride;
    };
    for (const Case& rates : {Case{44100, 16000, false}, Case{16000, 44100, false}, Case{48000, 16000, false},
                              Case{16000, 48000, false}, Case{44100, 16000, true}, Case{48000, 16000, true}}) {
        Engine obj = createCase({"", 0, 0, rates.source, rates.target, 0, false, false, rates.exactStride});
        const std::int64_t n = 150000;
        std::vector<float> x = test_support::randomSignal(static_cast<std::size_t>(n), 9);
        std::size_t next = 0;
        // This places 86 special values, so each of the seven kinds occurs at least twelve times.
        // The gap of 1733 samples is wider than both wings together, and it is no multiple of the
        // chunk lengths, so the values fall at changing places within a chunk.
        for (std::size_t i = 1000; i < x.size(); i += 1733) {
            std::uint32_t bits = specials[next++ % std::size(specials)];
            // Copying the bytes keeps the exact pattern; converting the integer to float would
            // store its numeric value instead.
            std::memcpy(&x[i], &bits, sizeof bits);
        }
        // The run of 1000 samples is longer than the two wings together, which reach about 192
        // samples each at 48000 to 16000. Outputs in its middle are sums of signed zeros only, so
        // even the sign of a zero has to agree.
        std::fill(x.begin() + 20000, x.begin() + 21000, -0.0f);
        const std::vector<float> expected = oneShot(obj.get(), x);
        for (int path : paths()) {
            // Dividing the source rate by 100 gives the 10 ms chunk: 441, 160 or 480 samples.
            EXPECT_EQ(firstDifference(streamed(obj.get(), x, cycle(n, {rates.source / 100}), path), expected), -1)
                << rates.source << " -> " << rates.target << (rates.exactStride ? " exact" : "") << ", path " << simd_pathName(path);
        }
    }
}

// Blocks serve a stream's short chunks on every vector path, for rate pairs
// with one phase, a few and many (so the tests above run them): wide ones
// where a cycle is one block or when up-sampling, narrow ones otherwise; the
// scalar path and a ratio set directly have none.
TEST(ResampleStreamExactSamples, VectorPathsStreamInBlocks) {
    struct Case {
        int source, target;
        bool wide;
    };
    for (const Case& c : {Case{44100, 16000, false}, Case{16000, 44100, true}, Case{48000, 16000, true},
                          Case{16000, 10000, false}, Case{48000, 44100, false}}) {
        Engine obj = createCase({"", 0, 0, c.source, c.target, 0, false, false});
        for (int path : paths()) {
            // The lanes are read after the stream has begun, since the path they depend on is
            // chosen by this call.
            ASSERT_EQ(resampleObj_beginStreamWithSimdPath(obj.get(), simd_pathName(path)), SPEECH_DSP_OK);
            // The expected width is asked from the engine for the path in question, so the test
            // fixes which kind of block is used and not a lane count per instruction set.
            const int expected =
                path == SPEECH_DSP_SIMD_SCALAR ? 0 : speech::engine::resampling::blockLanes(path, c.wide);
            EXPECT_EQ(speech::engine::resampling::streamBlockLanes(obj.get()), expected)
                << c.source << " -> " << c.target << ", path " << simd_pathName(path);
        }
    }
    // A ratio set directly gives no pair of integer rates and so no cycle of phases for blocks to
    // be built on.
    Engine ratio = createCase({"", 0, 0, 0, 0, 0.3f, false, false});
    ASSERT_EQ(resampleObj_beginStream(ratio.get()), SPEECH_DSP_OK);
    EXPECT_EQ(speech::engine::resampling::streamBlockLanes(ratio.get()), 0);
}

// An output waits only for the samples its right wing reads: after every call
// the outputs written are exactly those whose time t has floor(t) + latency
// below the samples received (within the one-shot count of those samples).
TEST(ResampleStreamLatency, OnlyTheRightWingIsHeldBack) {
    // The pairs cover down-sampling with many phases, up-sampling, and an exact half, where the
    // times are whole even numbers and rounding plays no part.
    for (const auto& rates : {std::pair<int, int>{44100, 16000}, {16000, 44100}, {16000, 8000}}) {
        Engine obj = createCase({"", 0, 0, rates.first, rates.second, 0, false, false});
        const std::int64_t latency = resampleObj_latency(obj.get());
        const float ratio = resampleObj_getRatio(obj.get());
        ASSERT_EQ(resampleObj_beginStream(obj.get()), SPEECH_DSP_OK);
        const std::vector<float> x = test_support::randomSignal(6000, 3);
        // The buffer is reused from its start by each call, so it has to hold the outputs of one
        // call only. The largest chunk, 250 samples at 16000 to 44100, gives about 690.
        std::vector<float> part(6000);
        std::int64_t received = 0;
        std::int64_t written = 0;
        for (std::int64_t len : cycle(6000, {1, 37, 250})) {
            written += resampleObj_process(obj.get(), x.data() + received, len, part.data());
            received += len;
            // Gives the input sample at or just before output i. The division is done in double
            // and then rounded to float before the floor, and the order matters: near a whole
            // number another rounding could name the neighbouring sample. At 16000 to 8000 output
            // 10 has time 20, so with latency 128 it needs at least 149 samples.
            const auto base = [&](std::int64_t i) {
                return static_cast<std::int64_t>(std::floor(static_cast<float>(static_cast<double>(i) / ratio)));
            };
            // The number of outputs a one-shot call would give for the samples so far. It is an
            // upper limit, because outputs near the end still wait for their right wing.
            const auto oneShotCount = static_cast<std::int64_t>(std::floor(static_cast<float>(received) * ratio));
            // The last output written must have been due, so nothing was computed from samples
            // that had not arrived.
            if (written > 0) {
                EXPECT_LT(base(written - 1) + latency, received) << "received " << received;
            }
            // The next output must not have been due yet, so nothing is held back longer than
            // needed. When the count has reached the one-shot limit there is no next output to
            // check.
            if (written < oneShotCount) {
                EXPECT_GE(base(written) + latency, received) << "received " << received;
            }
            EXPECT_LE(written, oneShotCount);
        }
    }
}

// At 16000 to 44100 the table is stepped by 512, so the wing spans 32768 / 512 = 64 input samples.
// Halving the rate halves the step to 256 and doubles the reach. At a ratio of 1/600 the step 512
// / 600 = 0.85 truncates to 0, and no reach can be given.
TEST(ResampleStreamLatency, IsTheRightWingsReachInInputSamples) {
    const int quality = 0;
    ResampleObject* raw = nullptr;
    ASSERT_EQ(resampleObj_new(&raw, &quality, nullptr, nullptr), SPEECH_DSP_OK);
    Engine obj(raw);
    resampleObj_setSamplate(obj.get(), 16000, 44100);
    EXPECT_EQ(resampleObj_latency(obj.get()), 64);  // 32769 entries, stride 512
    resampleObj_setSamplate(obj.get(), 16000, 8000);
    EXPECT_EQ(resampleObj_latency(obj.get()), 128);  // stride 256
    resampleObj_setSamplateRatio(obj.get(), 1.0f / 600.0f);
    EXPECT_EQ(resampleObj_latency(obj.get()), 0);  // below the table's resolution
}

TEST(ResampleStreamCalls, OutOfOrderCallsAreRefused) {
    Engine obj = createCase({"", 0, 0, 44100, 16000, 0, false, false});
    float sample = 0.5f;
    float out[8] = {};
    EXPECT_EQ(resampleObj_process(obj.get(), &sample, 1, out), SPEECH_DSP_ERR_STATE);  // never begun
    EXPECT_EQ(resampleObj_flush(obj.get(), out), SPEECH_DSP_ERR_STATE);
    // The length queries answer 0 without an open stream, while process and flush return an error
    // code.
    EXPECT_EQ(resampleObj_processLength(obj.get(), 1000), 0);

    ASSERT_EQ(resampleObj_beginStream(obj.get()), SPEECH_DSP_OK);
    // Even a flush that yields nothing closes the stream, as the two refusals after it show.
    EXPECT_EQ(resampleObj_flush(obj.get(), out), 0);  // an empty signal has no outputs
    EXPECT_EQ(resampleObj_process(obj.get(), &sample, 1, out), SPEECH_DSP_ERR_STATE);  // after the flush
    EXPECT_EQ(resampleObj_flush(obj.get(), out), SPEECH_DSP_ERR_STATE);

    // Beginning again is the way out of the flushed state; the object need not be created anew.
    ASSERT_EQ(resampleObj_beginStream(obj.get()), SPEECH_DSP_OK);
    // A return of 0 is success here: the sample is taken, and its outputs wait for the right wing.
    EXPECT_EQ(resampleObj_process(obj.get(), &sample, 1, out), 0);
    resampleObj_setSamplate(obj.get(), 48000, 16000);  // a new ratio ends the stream
    EXPECT_EQ(resampleObj_process(obj.get(), &sample, 1, out), SPEECH_DSP_ERR_STATE);
    EXPECT_EQ(resampleObj_flushLength(obj.get()), 0);
    ASSERT_EQ(resampleObj_beginStream(obj.get()), SPEECH_DSP_OK);
    // Both ways of changing the ratio are tried, because the samples kept and the position reached
    // belong to the old one.
    resampleObj_setSamplateRatio(obj.get(), 0.5f);
    EXPECT_EQ(resampleObj_process(obj.get(), &sample, 1, out), SPEECH_DSP_ERR_STATE);
    resampleObj_setSamplateRatio(obj.get(), 1.0f / 600.0f);
    EXPECT_EQ(resampleObj_beginStream(obj.get()), SPEECH_DSP_ERR_ARG);  // stride 0
    EXPECT_EQ(resampleObj_beginStreamWithSimdPath(obj.get(), "mmx"), SPEECH_DSP_ERR_ARG);
}

// A refused call changes nothing: the stream goes on to the one-shot result.
TEST(ResampleStreamCalls, RefusedArgumentsLeaveTheStreamIntact) {
    Engine obj = createCase({"", 0, 0, 44100, 16000, 0, false, false});
    const std::vector<float> x = test_support::randomSignal(20000, 9);
    ASSERT_EQ(resampleObj_beginStream(obj.get()), SPEECH_DSP_OK);
    std::vector<float> y(static_cast<std::size_t>(resampleObj_processLength(obj.get(), 12000)));
    ASSERT_EQ(resampleObj_process(obj.get(), x.data(), 12000, y.data()), static_cast<std::int64_t>(y.size()));
    float out[4] = {};
    // Three refusals in a row: a negative count, null input with a count, and a null output where
    // outputs are due. If one of them had taken samples, the length query and the outputs below
    // would no longer fit the signal.
    EXPECT_EQ(resampleObj_process(obj.get(), x.data(), -1, out), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(resampleObj_process(obj.get(), nullptr, 5, out), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(resampleObj_process(obj.get(), x.data() + 12000, 8000, nullptr), SPEECH_DSP_ERR_ARG);
    std::vector<float> rest(static_cast<std::size_t>(resampleObj_processLength(obj.get(), 8000)));
    // The same 8000 samples that were refused with a null output are offered again, now with room
    // for the result.
    ASSERT_EQ(resampleObj_process(obj.get(), x.data() + 12000, 8000, rest.data()), static_cast<std::int64_t>(rest.size()));
    y.insert(y.end(), rest.begin(), rest.end());
    // A refused flush must not close the stream, since the proper flush two lines down still has
    // to deliver the tail.
    EXPECT_EQ(resampleObj_flush(obj.get(), nullptr), SPEECH_DSP_ERR_ARG);
    rest.assign(static_cast<std::size_t>(resampleObj_flushLength(obj.get())), 0.0f);
    ASSERT_EQ(resampleObj_flush(obj.get(), rest.data()), static_cast<std::int64_t>(rest.size()));
    y.insert(y.end(), rest.begin(), rest.end());
    EXPECT_EQ(firstDifference(y, oneShot(obj.get(), x)), -1);
}

TEST(ResampleStreamCalls, FailedHistoryAllocationStartsNoStream) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    Engine obj = createCase({"", 0, 0, 44100, 16000, 0, false, false});
    // Makes allocation 0 fail, then 1, and so on, until a pass in which no failure took place.
    // That pass shows the index has gone beyond the last allocation of beginStream, so each one
    // has been tried and the loop ends.
    for (long failAt = 0;; ++failAt) {
        alloc_failure::Scope allocs(failAt);
        const int status = resampleObj_beginStream(obj.get());
        if (!allocs.failed()) {
            EXPECT_EQ(status, SPEECH_DSP_OK);
            break;
        }
        EXPECT_EQ(status, SPEECH_DSP_ERR_NOMEM);
        float sample = 0.0f;
        // After a failed start the object must behave as if no stream had been begun, so that no
        // call works on a history that was not allocated.
        EXPECT_EQ(resampleObj_process(obj.get(), &sample, 1, &sample), SPEECH_DSP_ERR_STATE);
    }
}

// Ten million samples at 44.1 kHz (nearly four minutes, with float time
// positions far past 2^23, where outputs of one phase start to differ in
// their table rows) in 10 ms chunks: no allocation after the start and the
// plain loop's one-shot result to the last bit.
TEST(ResampleStreamLong, TenMillionSamplesInBoundedMemory) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    Engine obj = createCase({"", 0, 0, 44100, 16000, 0, false, false});
    // From 2^23 = 8388608 on, neighbouring floats are 1 apart, so the time positions in the last
    // 1.6 million samples have no fraction left. A shorter signal would not reach that range.
    const std::vector<float> x = test_support::randomSignal(10'000'000, 5);
    const std::vector<float> expected = oneShot(obj.get(), x);
    ASSERT_EQ(resampleObj_beginStream(obj.get()), SPEECH_DSP_OK);
    std::vector<float> y(expected.size());
    std::int64_t written = 0;
    {
        // An index of -1 makes no allocation fail; the scope only counts. It opens after
        // beginStream, so the history allocated at the start is not included.
        alloc_failure::Scope allocs(-1);
        std::int64_t offset = 0;
        // Three 10 ms chunks and then one of 100000 samples mix the short-chunk and long-chunk
        // ways through the engine within one stream.
        for (std::int64_t len : cycle(10'000'000, {441, 441, 441, 100000})) {
            written += resampleObj_process(obj.get(), x.data() + offset, len, y.data() + written);
            offset += len;
        }
        written += resampleObj_flush(obj.get(), y.data() + written);
        EXPECT_EQ(allocs.callocs(), 0);
    }
    // The counts are settled first, so that a missing or surplus output is reported as such and
    // not as a difference in a sample.
    ASSERT_EQ(written, static_cast<std::int64_t>(y.size()));
    EXPECT_EQ(firstDifference(y, expected), -1);
}

// ------------------------------------------------------------ the class

using speech::dsp::Resample;
using speech::dsp::ResampleStream;

// Holds factories rather than objects, so the constructors run inside the test body, where a throw
// is reported as a failure of that test, and each test gets fresh objects.
struct ClassCase {
    const char* name;
    std::function<std::unique_ptr<ResampleStream>()> stream;
    std::function<std::unique_ptr<Resample>()> whole;  // the one-shot equivalent
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class ResampleStreamClass : public ::testing::TestWithParam<ClassCase> {};

// The class counterpart of streamed(). It ends with flush, which closes the stream, so a caller
// must call restart() before passing the same stream again.
std::vector<float> streamedByClass(ResampleStream& stream, const std::vector<float>& x,
                                   const std::vector<std::int64_t>& chunks) {
    std::vector<float> y;
    std::size_t offset = 0;
    for (std::int64_t len : chunks) {
        const std::vector<float> part = stream.process(x.data() + offset, static_cast<std::size_t>(len));
        y.insert(y.end(), part.begin(), part.end());
        offset += static_cast<std::size_t>(len);
    }
    const std::vector<float> rest = stream.flush();
    y.insert(y.end(), rest.begin(), rest.end());
    return y;
}

// Every constructor streams to what Resample gives for the whole signal;
// restart() begins a new signal on the same object.
TEST_P(ResampleStreamClass, ChunksConcatenateToResample) {
    const ClassCase& c = GetParam();
    std::unique_ptr<ResampleStream> stream = c.stream();
    std::unique_ptr<Resample> whole = c.whole();
    // Three samples are fewer than the filters' reach, so apart from the identity case the output
    // comes from flush; 25000 exceeds the 20000-sample first chunk of the last pattern, which is
    // thereby followed by others.
    for (std::size_t n : {std::size_t{3}, std::size_t{700}, std::size_t{25000}}) {
        const std::vector<float> x = test_support::randomSignal(n, static_cast<unsigned>(n));
        const std::vector<float> expected = whole->resample(x);
        for (const NamedPattern& pattern : patterns()) {
            // Needed after each pass, as process throws on a flushed stream. In the first round it
            // also restarts a stream that has not been used yet, which must do no harm.
            stream->restart();
            EXPECT_EQ(firstDifference(streamedByClass(*stream, x, pattern.chunks(static_cast<std::int64_t>(n))),
                                      expected),
                      -1)
                << "n=" << n << ", chunks " << pattern.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Constructors, ResampleStreamClass,
    ::testing::Values(
        ClassCase{"rates_44k1_16k", [] { return std::make_unique<ResampleStream>(44100, 16000); },
                  [] { return std::make_unique<Resample>(44100, 16000); }},
        ClassCase{"rates_16k_44k1", [] { return std::make_unique<ResampleStream>(16000, 44100); },
                  [] { return std::make_unique<Resample>(16000, 44100); }},
        ClassCase{"identity", [] { return std::make_unique<ResampleStream>(16000, 16000); },
                  [] { return std::make_unique<Resample>(16000, 16000); }},
        // Presets 1 and 2 are the engine's Kaiser tables of 32 and 16 zero crossings.
        ClassCase{"preset1_scaled_48k_16k", [] { return std::make_unique<ResampleStream>(48000, 16000, 1, true); },
                  [] {
                      // The stream takes the preset by number and the reference spells out its
                      // parameters, so equal bits also tie the two together: a change to the
                      // preset's table has to be repeated here. The same holds for preset 2 below.
                      return std::make_unique<Resample>(48000, 16000, 32, 9, kaiser, 11.6625805f,
                                                        0.8987969f, true, false);
                  }},
        ClassCase{"preset2_16k_8k", [] { return std::make_unique<ResampleStream>(16000, 8000, 2, false); },
                  [] {
                      return std::make_unique<Resample>(16000, 8000, 16, 9, kaiser, 8.555505f, 0.85f,
                                                        false, false);
                  }},
        ClassCase{"custom_hann_22k05_16k",
                  [] {
                      return std::make_unique<ResampleStream>(22050, 16000, 24, 7, hann, 0.0f, 0.9f,
                                                              false);
                  },
                  [] {
                      return std::make_unique<Resample>(22050, 16000, 24, 7, hann, 0.0f, 0.9f, false,
                                                        false);
                  }},
        ClassCase{"exact_stride_44k1_16k",
                  [] {
                      // By default the table step 512 * 16000 / 44100 = 185.76 is cut to 185,
                      // while the exact stride keeps the fraction. Both sides must ask for it, or
                      // their taps drift apart along the wing.
                      return std::make_unique<ResampleStream>(44100, 16000, 64, 9, kaiser, 14.769656f, 0.9475937f,
                                                              false, speech::dsp::ResampleStride::exact);
                  },
                  [] {
                      return std::make_unique<Resample>(44100, 16000, 64, 9, kaiser, 14.769656f, 0.9475937f, false,
                                                        false, speech::dsp::ResampleStride::exact);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// With equal rates there is no filter and nothing to hold back, so a chunk comes out of the call
// that took it and flush has nothing to add. The rule that a flushed stream is closed applies all
// the same.
TEST(ResampleStreamClassCalls, IdentityPassesChunksThrough) {
    ResampleStream stream(8000, 8000);
    EXPECT_EQ(stream.latency(), 0u);
    const std::vector<float> x = {1.0f, -2.0f, 3.5f};
    EXPECT_EQ(stream.process(x), x);
    EXPECT_TRUE(stream.process(nullptr, 0).empty());
    EXPECT_TRUE(stream.flush().empty());
    EXPECT_THROW(stream.process(x), std::logic_error);
}

TEST(ResampleStreamClassCalls, LatencyIsTheEnginesRightWing) {
    EXPECT_EQ(ResampleStream(16000, 44100).latency(), 64u);
    EXPECT_EQ(ResampleStream(16000, 8000).latency(), 128u);
    // Preset 2 has 16 zero crossings of 512 steps each, and at half the rate the step is 256, so
    // the reach is 16 * 512 / 256 = 32 samples.
    EXPECT_EQ(ResampleStream(16000, 8000, 2, false).latency(), 32u);
}

TEST(ResampleStreamClassCalls, ProcessAfterFlushIsRefusedUntilRestart) {
    ResampleStream stream(44100, 16000);
    const std::vector<float> x = test_support::randomSignal(5000, 2);
    // The helper flushes at the end, so the stream is closed from here on, and the result serves
    // as the reference for the run after the restart.
    const std::vector<float> once = streamedByClass(stream, x, {5000});
    LogCapture log;
    EXPECT_EQ(messageOf<std::logic_error>([&] { stream.process(x); }),
              "Resampling stream is closed; restart() begins a new one.");
    EXPECT_TRUE(log.contains(
        "[process] speech::dsp::ResampleStream: process() called on a closed stream (flushed, or its restart failed)."))
        << log.text();
    EXPECT_THROW(stream.flush(), std::logic_error);
    float out = 0.0f;
    // The overload that writes into the caller's buffer has to refuse a closed stream as well.
    EXPECT_THROW(stream.process(x.data(), 1, &out), std::logic_error);
    EXPECT_TRUE(stream.closed());
    stream.restart();
    EXPECT_FALSE(stream.closed());
    // The chunks differ from the first run but sum to the same 5000 samples. Any history left over
    // from before the restart would show in the first outputs.
    EXPECT_EQ(firstDifference(streamedByClass(stream, x, {1, 2000, 2999}), once), -1);
}

// A refused chunk is not taken: the stream goes on as if it had not been offered.
TEST(ResampleStreamClassCalls, RefusedChunkLeavesTheStreamUsable) {
    ResampleStream stream(16000, 44100);
    const std::vector<float> x = test_support::randomSignal(3000, 4);
    std::vector<float> y = stream.process(x.data(), 1000);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { stream.process(nullptr, 10); }),
              "Samples are null but the count is not 0.");
    // Continues at sample 1000, directly after the last chunk that was accepted; the ten samples
    // refused in between must not have been counted.
    const std::vector<float> rest = stream.process(x.data() + 1000, 2000);
    y.insert(y.end(), rest.begin(), rest.end());
    const std::vector<float> tail = stream.flush();
    y.insert(y.end(), tail.begin(), tail.end());
    EXPECT_EQ(firstDifference(y, Resample(16000, 44100).resample(x)), -1);
}

// Bad rates and ratios raise invalid_argument, while settings the engine itself turns down raise
// runtime_error. For 1000000 to 1000 the table step would be 512 / 1000 = 0.512, which truncates
// to 0.
TEST(ResampleStreamClassCalls, ConstructorsRefuseLikeResample) {
    EXPECT_EQ(messageOf<std::invalid_argument>([] { ResampleStream s(0, 8000); }), "Sample rates must be positive.");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { ResampleStream s(16000, -1, 0, false); }),
              "Sample rates must be positive.");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { ResampleStream s(1000000, 1000); }),
              "Sample rate ratio is below the resolution of the filter table.");
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [] { ResampleStream s(16000, 8000, 64, 9, static_cast<WindowType>(40), 0.0f, 0.9f, false); }),
              "Failed to create resample object with custom settings.");
}

TEST(ResampleStreamClassCalls, LogsCreationAndFlush) {
    // The capture has to exist before the stream is constructed, or the creation message would be
    // missed.
    LogCapture log;
    ResampleStream stream(48000, 16000);
    stream.process(test_support::randomSignal(4800, 1));
    stream.flush();
    // The step 512 / 3 truncates to 170, and 32768 / 170 = 192.75 gives the 192 samples in the
    // message.
    EXPECT_TRUE(log.contains("[ResampleStream] speech::dsp::ResampleStream: Created resampling stream: 48000Hz -> "
                             "16000Hz, latency 192 samples."))
        << log.text();
    // The totals cover the whole stream and not only the flush: 4800 / 3 = 1600 outputs, most of
    // them already delivered by process.
    EXPECT_TRUE(log.contains("[flush] speech::dsp::ResampleStream: Stream flushed: 4800 -> 1600 samples."))
        << log.text();
}

// Every failing allocation of a constructor either throws std::bad_alloc or,
// for the optional lane tables, falls back to the plain loop; none leaks.
TEST(ResampleStreamClassCalls, ExhaustedMemoryIsBadAllocAndLeaksNothing) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    const std::vector<float> x = test_support::randomSignal(3000, 8);
    // Computed before a scope is opened, so the reference itself is not hit by a failing
    // allocation.
    const std::vector<float> expected = Resample(44100, 16000).resample(x);
    int refusals = 0;
    for (long failAt = 0;; ++failAt) {
        alloc_failure::Scope allocs(failAt);
        try {
            // The stream lives inside the try block, so it is destroyed before the outstanding
            // allocations are counted, whether the pass succeeded or threw.
            ResampleStream stream(44100, 16000);
            // Reached in spite of a failed allocation when only the optional tables were refused;
            // the plain loop must then give the same bits.
            EXPECT_EQ(firstDifference(streamedByClass(stream, x, {1000, 2000}), expected), -1) << failAt;
        } catch (const std::bad_alloc&) {
            ++refusals;
        }
        EXPECT_EQ(allocs.outstanding(), 0) << "failing allocation " << failAt;
        // A pass without a failure means that failAt lies beyond the last allocation, so each has
        // had its turn.
        if (!allocs.failed()) break;
    }
    // Makes sure the loop did exercise the throwing case. Without it the test would also pass if
    // no allocation had ever been refused.
    EXPECT_GT(refusals, 0);
}

}  // namespace
