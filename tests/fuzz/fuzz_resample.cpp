// Resampler engine and class: creation with arbitrary settings (missing,
// out of range, tables too long for 32-bit lengths, floored or exact tap
// positions), arbitrary rates and ratios, lengths, one-shot and continuous mode. Outputs are sized exactly by
// the engine's own length function; every path must give the plain loop's
// result bit for bit; one-shot lengths of a rate pair are exact quotients and
// continuous mode honours its integer length rule.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "speech_dsp/dsp/resample.h"
#include "speech_dsp/engine/resample.h"
#include "speech_dsp/engine/simd/simd.h"
#include "fuzz_support.h"

namespace {

constexpr long kMaxTable = 1 << 17;
constexpr long kMaxFloats = 1 << 14;  // outputs per call: beyond, the logic is the same

struct ResampleDeleter {
    void operator()(ResampleObject* p) const { resampleObj_free(p); }
};
using Engine = std::unique_ptr<ResampleObject, ResampleDeleter>;

// The engine's table length for these settings (defaults applied).
long long tableLength(const int* zeroCrossings, const int* tableBits) {
    const long long zc = zeroCrossings && *zeroCrossings >= 1 ? *zeroCrossings : 64;
    const int bits = tableBits && *tableBits >= 1 && *tableBits <= 29 ? *tableBits : 9;
    return zc * (1LL << bits) + 1;
}

Engine create(fuzz::Input& in) {
    ResampleObject* raw = nullptr;
    int scale = 0, cont = 0, exact = 0;
    const int* scalePtr = in.intPointer(scale, 0, 1);
    const int* contPtr = in.intPointer(cont, 0, 1);
    const int* exactPtr = in.intPointer(exact, 0, 1);
    const int exactEnabled = exactPtr && *exactPtr ? 1 : 0;
    if (in.flag()) {
        int quality = 0;
        FUZZ_CHECK(resampleObj_newWithStride(&raw, in.intPointer(quality, -1, 3), scalePtr, contPtr, exactPtr) ==
                   SPEECH_DSP_OK);
        FUZZ_CHECK(resampleObj_isExactStrideEnabled(raw) == exactEnabled);
        return Engine(raw);
    }
    int zc = 0, bits = 0, kind = 0;
    float param = 0, cutoff = 0;
    const int* zcPtr = in.intPointer(zc, -2, 40);
    const int* bitsPtr = in.intPointer(bits, -1, 31);
    const int* kindPtr = in.intPointer(kind, -1, 15);
    const float* paramPtr = in.floatPointer(param);
    const float* cutoffPtr = in.floatPointer(cutoff);
    const long long length = tableLength(zcPtr, bitsPtr);
    const bool kindRefused = kindPtr != nullptr && (*kindPtr < 0 || *kindPtr > 13);
    const bool lengthRefused = 2 * length - 1 > INT_MAX;
    if (!kindRefused && !lengthRefused && length > kMaxTable) return nullptr;  // fine, but slow to design

    ResampleObject* const sentinel = reinterpret_cast<ResampleObject*>(&zc);
    raw = sentinel;
    const int status = resampleObj_newWithWindowAndStride(&raw, zcPtr, bitsPtr, kindPtr, paramPtr, cutoffPtr, scalePtr,
                                                          contPtr, exactPtr);
    if (kindRefused || lengthRefused) {
        FUZZ_CHECK(status == SPEECH_DSP_ERR_ARG && raw == sentinel);
        return nullptr;
    }
    FUZZ_CHECK(status == SPEECH_DSP_OK && raw != sentinel);
    FUZZ_CHECK(resampleObj_isExactStrideEnabled(raw) == exactEnabled);
    return Engine(raw);
}

// Equal bits, or NaN in both (NaN payloads are another matter).
bool sameValues(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
    }
    return true;
}

// The same signal streamed in pieces of fuzzed lengths with a fuzzed path
// gives the one-shot result `whole`, each call writing what its length query
// announced.
void streamOnce(fuzz::Input& in, ResampleObject* o, const std::vector<float>& x, const std::vector<float>& whole) {
    int paths = 1;
    while (simd_pathName(paths) != nullptr) ++paths;
    const int path = in.intIn(0, paths - 1);
    const int status = resampleObj_beginStreamWithSimdPath(o, simd_pathName(path));
    if (status != SPEECH_DSP_OK) {
        FUZZ_CHECK(status == SPEECH_DSP_ERR_ARG);
        FUZZ_CHECK(resampleObj_getTableStride(o) < 1 || path != SPEECH_DSP_SIMD_SCALAR);
        return;
    }
    std::vector<float> y;
    const int64_t n = static_cast<int64_t>(x.size());
    for (int64_t offset = 0; offset < n;) {
        const int64_t len = in.empty() ? n - offset : in.intIn(0, static_cast<int>(n - offset));
        const int64_t announced = resampleObj_processLength(o, len);
        // Never more than the one-shot call gives in all (checked before
        // allocating, so that a wrong count fails here instead of in new).
        FUZZ_CHECK(announced <= static_cast<int64_t>(whole.size() - y.size()));
        std::vector<float> part(static_cast<size_t>(announced));
        FUZZ_CHECK(resampleObj_process(o, x.data() + offset, len, part.data()) == announced);
        y.insert(y.end(), part.begin(), part.end());
        offset += len;
    }
    const int64_t due = resampleObj_flushLength(o);
    FUZZ_CHECK(due <= static_cast<int64_t>(whole.size() - y.size()));
    std::vector<float> rest(static_cast<size_t>(due));
    FUZZ_CHECK(resampleObj_flush(o, rest.data()) == static_cast<int64_t>(rest.size()));
    y.insert(y.end(), rest.begin(), rest.end());
    FUZZ_CHECK(resampleObj_process(o, x.data(), 0, nullptr) == SPEECH_DSP_ERR_STATE);
    FUZZ_CHECK(sameValues(y, whole));
}

void resampleOnce(fuzz::Input& in, ResampleObject* o) {
    const int n = in.anyInt(-2, 1000);
    if (n > (1 << 16)) return;
    const std::vector<float> x = in.samples(static_cast<size_t>(n > 0 ? n : 0), in.flag());
    const int expected = resampleObj_calDataLength(o, n);
    const int used = resampleObj_getUsedLength(o);
    FUZZ_CHECK(expected >= 0 && used >= 0 && used <= (n > 0 ? n : 0));
    FUZZ_CHECK(resampleObj_getOutputLength(o) == expected);
    if (resampleObj_isContinueEnabled(o) && expected > 0) {
        const int down = resampleObj_getDownFactor(o);
        FUZZ_CHECK(used % down == 0);
        FUZZ_CHECK(expected == static_cast<long long>(resampleObj_getUpFactor(o)) * used / down);
    }
    // One-shot lengths of a rate pair are the exact quotient (0 beyond an int).
    const long long up = resampleObj_getUpFactor(o);
    if (!resampleObj_isContinueEnabled(o) && up > 0 && n > 0 && resampleObj_getTableStride(o) > 0) {
        const long long exact = n * up / resampleObj_getDownFactor(o);
        FUZZ_CHECK(expected == (exact > INT_MAX ? 0 : exact));
    }
    if (expected > kMaxFloats) return;
    std::vector<float> plain(static_cast<size_t>(expected), 0.0f);
    const int written = resampleObj_resampleWithSimdPath(o, n > 0 ? x.data() : nullptr, n, plain.data(), "scalar");
    FUZZ_CHECK(written == (n > 0 ? expected : 0));
    for (int path = 1; simd_pathName(path) != nullptr; ++path) {
        std::vector<float> fast(static_cast<size_t>(expected), 0.0f);
        const int got = resampleObj_resampleWithSimdPath(o, n > 0 ? x.data() : nullptr, n, fast.data(), simd_pathName(path));
        if (got < 0) continue;  // this CPU lacks the path
        FUZZ_CHECK(got == written);
        if (expected > 0) FUZZ_CHECK(std::memcmp(fast.data(), plain.data(), plain.size() * sizeof(float)) == 0);
    }
    // Streams follow the one-shot length rule and never scale twice: compare
    // with a one-shot result of the whole signal.
    // A one-shot count beyond an int is reported as 0 outputs, while a stream
    // counts in 64 bits: only signals with a one-shot result are compared.
    if (!resampleObj_isContinueEnabled(o) && n > 0 && expected > 0 && in.flag()) streamOnce(in, o, x, plain);
}

void engine(fuzz::Input& in) {
    Engine e = create(in);
    if (!e) return;
    ResampleObject* o = e.get();
    for (int op = 0; op < 12 && !in.empty(); ++op) {
        switch (in.intIn(0, 5)) {
            case 0:
                resampleObj_setSamplate(o, in.anyInt(-1, 48000), in.anyInt(-1, 48000));
                break;
            case 1: resampleObj_setSamplateRatio(o, in.anyFloat()); break;
            case 2: resampleObj_enableContinue(o, in.anyInt(0, 1)); break;
            case 3: (void)resampleObj_calDataLength(o, in.anyInt(-2, 100000)); break;
            default: resampleOnce(in, o); break;
        }
        FUZZ_CHECK(resampleObj_getRatio(o) > 0.0f);
    }
    // The difference table is still the forward difference of the filter
    // table (every rescale rewrites it whole, so once at the end suffices).
    // Compared as bits: an extreme taper parameter may leave NaNs in both.
    const int length = resampleObj_getTableLength(o);
    std::vector<float> filter(static_cast<size_t>(length)), delta(filter.size());
    FUZZ_CHECK(resampleObj_copyTables(o, filter.data(), delta.data(), length) == length);
    std::vector<float> differences(filter.size(), 0.0f);
    for (size_t j = 0; j + 1 < filter.size(); ++j) differences[j] = filter[j + 1] - filter[j];
    FUZZ_CHECK(std::memcmp(differences.data(), delta.data(), delta.size() * sizeof(float)) == 0);
}

void resampleClass(fuzz::Input& in) {
    const int source = in.anyInt(-1, 96000);
    int target = in.anyInt(-1, 96000);
    // Up-sampling by more than 8 gives outputs of gigabytes: sound but slow.
    if (source > 0 && target / 8 > source) target = 8 * source;
    try {
        std::unique_ptr<speech::dsp::Resample> r;
        if (in.flag()) {
            r = std::make_unique<speech::dsp::Resample>(source, target);
        } else {
            const int zc = in.intIn(-1, 24), bits = in.intIn(-1, 10);
            r = std::make_unique<speech::dsp::Resample>(source, target, zc, bits,
                                                        static_cast<WindowType>(in.intIn(0, 13)), in.anyFloat(),
                                                        in.anyFloat(), in.flag(), in.flag());
        }
        for (int op = 0; op < 6 && !in.empty(); ++op) {
            try {
                switch (in.intIn(0, 4)) {
                    case 0: {
                        // Ratios that give outputs of gigabytes are sound but slow.
                        float ratio = in.anyFloat();
                        if (ratio > 8.0f && ratio < 1e6f) ratio = 8.0f;
                        r->setSampleRateRatio(ratio);
                        break;
                    }
                    case 1: r->enableContinuous(in.flag()); break;
                    case 2: r->reset(); break;
                    default: {
                        const int n = in.intIn(0, 600);
                        const auto y = r->resample(in.samples(static_cast<size_t>(n), in.flag()));
                        FUZZ_CHECK(!y.empty() || n == 0);  // no output at all is an exception
                        break;
                    }
                }
            } catch (const std::invalid_argument&) {
            } catch (const std::length_error&) {
            } catch (const std::runtime_error&) {
            } catch (const std::logic_error&) {
            }
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::Input in(data, size);
    if (in.flag())
        engine(in);
    else
        resampleClass(in);
    return 0;
}
