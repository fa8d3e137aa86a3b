// Window generators and generate(): arbitrary kinds (any unsigned value),
// lengths, variants and parameters. Checks that a generator returns null
// exactly for lengths below 1, that parameterless windows stay finite and
// within their bounds, that every symmetric window mirrors (Tukey to
// rounding), and that the periodic window is the symmetric one of one more
// point without its last.
#include <stdexcept>

#include "speech_dsp/dsp/window.h"
#include "speech_dsp/engine/window.h"
#include "fuzz_support.h"

namespace {

constexpr int kMaxLength = 1 << 13;

float* createKind(int kind, int length, int periodic, const float* param) {
    switch (kind) {
        case 1: return window_createHann(length, periodic);
        case 2: return window_createHamm(length, periodic);
        case 3: return window_createBlackman(length, periodic);
        case 4: return window_createKaiser(length, periodic, param);
        case 5: return window_createBartlett(length, periodic);
        case 6: return window_createTriang(length, periodic);
        case 7: return window_createFlattop(length, periodic);
        case 8: return window_createGauss(length, periodic, param);
        case 9: return window_createBlackmanHarris(length, periodic);
        case 10: return window_createBlackmanNuttall(length, periodic);
        case 11: return window_createBartlettHann(length, periodic);
        case 12: return window_createBohman(length, periodic);
        default: return window_createTukey(length, periodic, param);
    }
}

float tukeyAlpha(const float* param) {
    return (param != nullptr && *param >= 0.0f && *param <= 1.0f) ? *param : 0.5f;
}

bool takesParameter(int kind) { return kind == 4 || kind == 8 || kind == 13; }

void checkGenerator(fuzz::Input& in) {
    const int kind = in.intIn(1, 13);
    const int length = in.anyInt(-2, 300);
    const int periodic = in.anyInt(0, 1);
    float slot = 0.0f;
    const float* param = in.floatPointer(slot);
    if (length > kMaxLength) return;

    fuzz::Buffer w(createKind(kind, length, periodic, param));
    if (length < 1) {
        FUZZ_CHECK(w == nullptr);
        return;
    }
    FUZZ_CHECK(w != nullptr);
    const float* v = w.get();
    const size_t n = static_cast<size_t>(length);
    if (!takesParameter(kind) || param == nullptr) {
        FUZZ_CHECK(fuzz::allFinite(v, n));
        for (size_t i = 0; i < n; ++i) FUZZ_CHECK(v[i] >= -0.1f && v[i] <= 1.0f + 1e-6f);  // flat top dips to about -0.07
    }
    if (periodic == 0) {
        for (size_t i = 0; i < n; ++i) {
            const float mirrored = v[n - 1 - i];
            if (kind == 13) {
                // Tukey is evaluated along a float ramp, and its cosine
                // argument scales the ramp's rounding by 1/alpha: the halves
                // agree to rounding only for a moderate alpha.
                if (tukeyAlpha(param) >= 0.1f) FUZZ_CHECK(std::fabs(v[i] - mirrored) <= 1e-5f);
            } else if (!std::isnan(v[i])) {
                FUZZ_CHECK(v[i] == mirrored);
            }
        }
    }
    if (length > 1 && length < kMaxLength) {
        // Periodic of n points = symmetric of n + 1 points without the last
        // (one point is 1.0 whatever the variant).
        fuzz::Buffer periodicW(createKind(kind, length, 1, param));
        fuzz::Buffer symmetricW(createKind(kind, length + 1, 0, param));
        FUZZ_CHECK(periodicW && symmetricW);
        for (size_t i = 0; i < n; ++i) {
            const float a = periodicW.get()[i], b = symmetricW.get()[i];
            FUZZ_CHECK(a == b || (std::isnan(a) && std::isnan(b)));
        }
    }
}

void checkAnalysisWindow(fuzz::Input& in) {
    const unsigned kind = in.flag() ? in.byte() % 16u : static_cast<unsigned>(in.anyInt(0, 20));
    const int length = in.anyInt(-2, 300);
    if (length > kMaxLength) return;
    fuzz::Buffer w(window_calFFTWindow(kind, length));
    FUZZ_CHECK((w == nullptr) == (length < 1));
    if (w) FUZZ_CHECK(fuzz::allFinite(w.get(), static_cast<size_t>(length)));

    try {
        const std::vector<float> g = speech::dsp::window::generate(static_cast<WindowType>(kind), length);
        FUZZ_CHECK(length >= 1 && g.size() == static_cast<size_t>(length));
        for (size_t i = 0; i < g.size(); ++i) FUZZ_CHECK(g[i] == w.get()[i]);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(length < 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::Input in(data, size);
    for (int round = 0; round < 8 && !in.empty(); ++round) {
        if (in.flag())
            checkGenerator(in);
        else
            checkAnalysisWindow(in);
    }
    return 0;
}
