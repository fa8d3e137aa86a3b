// STFT engine and class: creation with arbitrary settings; arbitrary
// sequences of setter calls, forward calls of any length (continue, padding
// and plain mode) and inverse calls, each output array sized exactly by the
// engine's own length functions so that any write past them is caught; and
// the property that pieces fed in continue mode give exactly the frames of
// one plain call on the whole signal.
#include <climits>
#include <cstring>
#include <stdexcept>

#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/engine/stft.h"
#include "fuzz_support.h"

namespace {

constexpr int kMaxExp = 9;
constexpr long kMaxFloats = 1 << 21;  // per array: beyond, the logic is the same

struct StftDeleter {
    void operator()(StftObject* p) const { stftObj_free(p); }
};
using Stft = std::unique_ptr<StftObject, StftDeleter>;

Stft create(fuzz::Input& in, int exp, int* fftLength) {
    int kind = 0, hop = 0, cont = 0;
    const int* kindPtr = in.intPointer(kind, 0, 15);
    const int* hopPtr = in.intPointer(hop, -2, 40);
    const int* contPtr = in.intPointer(cont, 0, 1);
    StftObject* raw = nullptr;
    FUZZ_CHECK(stftObj_new(&raw, exp, kindPtr, hopPtr, contPtr) == SPEECH_DSP_OK && raw != nullptr);
    *fftLength = 1 << exp;
    return Stft(raw);
}

// (t - 1) * hop + fftLength without saturation; the hop is read back through
// the engine's own length function. -1 when it cannot be told.
long trueDataLength(StftObject* o, int t) {
    const long fft = stftObj_calDataLength(o, 1);
    const long two = stftObj_calDataLength(o, 2);
    if (t < 1) return 0;
    if (two < INT_MAX) return static_cast<long>(t - 1) * (two - fft) + fft;
    if (t == 1) return fft;
    return t == 2 ? -1 : static_cast<long>(INT_MAX) + 1;  // hop + fft >= INT_MAX
}

struct Spectra {
    std::vector<float> re, im;
};

// One forward call with outputs of exactly the predicted size.
bool forward(StftObject* o, int n, const std::vector<float>& x, bool nullData, Spectra& out) {
    const int t = stftObj_calTimeLength(o, n);
    FUZZ_CHECK(t >= 0);
    const int fft = stftObj_calDataLength(o, 1);  // one frame: fftLength
    if (static_cast<long>(t) * fft > kMaxFloats) return false;
    out.re.assign(static_cast<size_t>(t) * static_cast<size_t>(fft), 0.0f);
    out.im.assign(out.re.size(), 0.0f);
    stftObj_stft(o, nullData ? nullptr : x.data(), n, out.re.data(), out.im.data());
    FUZZ_CHECK(stftObj_getStatus(o) == SPEECH_DSP_OK);
    return true;
}

void chaos(fuzz::Input& in) {
    const int exp = in.intIn(1, kMaxExp);
    int fft = 0;
    Stft stft = create(in, exp, &fft);
    StftObject* o = stft.get();
    for (int op = 0; op < 24 && !in.empty(); ++op) {
        switch (in.intIn(0, 8)) {
            case 0: stftObj_setSlideLength(o, in.anyInt(-2, 3 * fft)); break;
            case 1: stftObj_enableContinue(o, in.anyInt(0, 1)); break;
            case 2: stftObj_enablePadding(o, in.anyInt(0, 1)); break;
            case 3: {
                int position = 0, mode = 0;
                float v1 = 0, v2 = 0;
                const int* p = in.intPointer(position, -1, 3);
                const int* m = in.intPointer(mode, -1, 3);
                const float* a = in.floatPointer(v1);
                const float* b = in.floatPointer(v2);
                stftObj_setPadding(o, p, m, a, b);
                break;
            }
            case 4: {
                const std::vector<float> w = in.samples(static_cast<size_t>(fft), in.flag());
                stftObj_useWindowDataArr(o, in.flag() ? nullptr : w.data());
                FUZZ_CHECK(stftObj_getWindowDataArr(o) != nullptr);
                break;
            }
            case 5:
            case 6: {
                const int n = in.anyInt(-2, 6 * fft);
                if (n > (1 << 16)) break;
                const std::vector<float> x = in.samples(static_cast<size_t>(n > 0 ? n : 0), in.flag());
                Spectra s;
                forward(o, n, x, in.intIn(0, 15) == 0, s);
                break;
            }
            case 7: {
                const int t = in.anyInt(-1, 6);
                const long length = trueDataLength(o, t);
                const int method = in.anyInt(0, 2);
                if (t < 1 || length > INT_MAX) {
                    // Nothing may be written for these; a one-float output shows it.
                    if (static_cast<long>(t) * fft > kMaxFloats) break;
                    const size_t frames = t >= 1 ? static_cast<size_t>(t) : 1;
                    const std::vector<float> re(frames * static_cast<size_t>(fft), 1.0f), im(re);
                    std::vector<float> y(1, 42.0f);
                    stftObj_istft(o, re.data(), im.data(), t, method, y.data());
                    FUZZ_CHECK(y[0] == 42.0f);
                    FUZZ_CHECK(stftObj_getStatus(o) == (t < 1 ? SPEECH_DSP_OK : SPEECH_DSP_ERR_ARG));
                    break;
                }
                if (length < 0 || static_cast<long>(t) * fft > kMaxFloats || length > kMaxFloats) break;
                FUZZ_CHECK(stftObj_calDataLength(o, t) == length);
                const std::vector<float> re = in.samples(static_cast<size_t>(t) * fft, in.flag());
                const std::vector<float> im = in.samples(re.size(), in.flag());
                std::vector<float> y(static_cast<size_t>(length), 0.0f);
                stftObj_istft(o, re.data(), im.data(), t, method, y.data());
                FUZZ_CHECK(stftObj_getStatus(o) == SPEECH_DSP_OK);
                break;
            }
            default:
                (void)stftObj_calTimeLength(o, in.anyInt(-2, 100));
                (void)stftObj_calDataLength(o, in.anyInt(-2, 100));
                break;
        }
    }
}

// Pieces in continue mode give the frames of one plain call on their concatenation.
void continueEqualsPlain(fuzz::Input& in) {
    const int exp = in.intIn(1, 7);
    const int fft = 1 << exp;
    const int kind = in.intIn(0, 13);
    const int hop = in.intIn(1, 3 * fft);
    const int on = 1, off = 0;
    StftObject *pieceRaw = nullptr, *wholeRaw = nullptr;
    FUZZ_CHECK(stftObj_new(&pieceRaw, exp, &kind, &hop, &on) == SPEECH_DSP_OK);
    FUZZ_CHECK(stftObj_new(&wholeRaw, exp, &kind, &hop, &off) == SPEECH_DSP_OK);
    Stft pieces(pieceRaw), whole(wholeRaw);

    std::vector<float> signal, re, im;
    for (int piece = 0; piece < 16 && !in.empty(); ++piece) {
        const int n = in.intIn(-1, 3 * fft);
        const std::vector<float> x = in.samples(static_cast<size_t>(n > 0 ? n : 0), true);
        Spectra s;
        FUZZ_CHECK(forward(pieceRaw, n, x, false, s));
        signal.insert(signal.end(), x.begin(), x.end());
        re.insert(re.end(), s.re.begin(), s.re.end());
        im.insert(im.end(), s.im.begin(), s.im.end());
    }
    Spectra all;
    FUZZ_CHECK(forward(wholeRaw, static_cast<int>(signal.size()), signal, false, all));
    FUZZ_CHECK(all.re.size() == re.size());
    if (!re.empty()) {
        FUZZ_CHECK(std::memcmp(all.re.data(), re.data(), re.size() * sizeof(float)) == 0);
        FUZZ_CHECK(std::memcmp(all.im.data(), im.data(), im.size() * sizeof(float)) == 0);
    }
}

void stftClass(fuzz::Input& in) {
    const int exp = in.anyInt(0, kMaxExp + 1);
    if (exp > kMaxExp + 1) return;
    const auto kind = static_cast<WindowType>(static_cast<unsigned>(in.anyInt(0, 15)));
    const int hop = in.anyInt(-2, 64);
    try {
        speech::dsp::STFT stft(exp, kind, hop);
        const int fft = stft.fftLength();
        const int n = in.intIn(0, 5 * fft);
        const auto spectra = stft.stft(in.samples(static_cast<size_t>(n), in.flag()));
        FUZZ_CHECK(spectra.first.size() == static_cast<size_t>(stft.calTimeLength(n)));
        // Rows of any count and length: refused unless every row has fftLength values.
        auto rows = spectra;
        if (in.flag() && !rows.first.empty()) rows.first.back().resize(static_cast<size_t>(in.intIn(0, 2 * fft)));
        if (in.flag()) rows.second.resize(static_cast<size_t>(in.intIn(0, 4)), std::vector<float>(fft, 0.5f));
        try {
            const auto y = stft.istft(rows.first, rows.second, in.anyInt(0, 1));
            FUZZ_CHECK(y.size() == static_cast<size_t>(stft.calDataLength(static_cast<int>(rows.first.size()))));
        } catch (const std::invalid_argument&) {
        } catch (const std::overflow_error&) {
        }
        try {
            (void)stft.calDataLength(in.anyInt(-2, 100));
        } catch (const std::overflow_error&) {
        }
        (void)stft.calTimeLength(in.anyInt(-2, 100));
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(exp < 1 || exp > 30);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Three workers: frame counts below, at and above K take all three paths.
    __kernelNum = 3;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::Input in(data, size);
    switch (in.intIn(0, 2)) {
        case 0: chaos(in); break;
        case 1: continueEqualsPlain(in); break;
        default: stftClass(in); break;
    }
    return 0;
}
