// Times the STFT engine side by side with a straightforward FFTW loop on the
// same frames: 60 s of 16 kHz noise, N = 512, hop 128, periodic Hann.
//
//   stft_bench [--quick] [--csv] [--seconds S] [--radix2-exp E] [--hop H]
//
// Both contenders produce the same layout: t frames of all N bins as split
// real/imaginary arrays. The FFTW loop windows each frame into an aligned
// buffer, runs one r2c plan (FFTW_MEASURE) and fills the upper half with
// conjugates. The engine runs with its default worker count (__kernelNum).
// Times are the minimum over interleaved rounds, so both see the same machine
// load; compare the ratio, not the absolute times.
#include "speech_dsp/engine/simd/simd.h"
#include "speech_dsp/engine/stft.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speech_dsp/engine/window.h"

namespace {

struct Options {
    bool quick = false;
    bool csv = false;
    double seconds = 60.0;
    int radix2Exp = 9;
    int hop = 128;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--csv") {
            o.csv = true;
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value());
        } else if (arg == "--radix2-exp") {
            o.radix2Exp = std::atoi(value());
        } else if (arg == "--hop") {
            o.hop = std::atoi(value());
        } else {
            std::fprintf(stderr, "usage: stft_bench [--quick] [--csv] [--seconds S] [--radix2-exp E] [--hop H]\n");
            std::exit(2);
        }
    }
    return o;
}

using Clock = std::chrono::steady_clock;

double timeOnce(const std::function<void()>& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Minimum time of each contender over interleaved rounds.
std::vector<double> race(const std::vector<std::function<void()>>& contenders, int rounds) {
    std::vector<double> best(contenders.size(), 1e30);
    for (const auto& fn : contenders) fn();  // warm up caches, plans and thread pools
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < contenders.size(); ++i) best[i] = std::min(best[i], timeOnce(contenders[i]));
    }
    return best;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

// The reference: a plain loop over frames with one FFTW r2c plan.
class FftwLoop {
public:
    FftwLoop(int n, int hop, const float* window) : n_(n), hop_(hop), window_(window) {
        in_.reset(fftwf_alloc_real(static_cast<size_t>(n)));
        out_.reset(fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1)));
        plan_ = fftwf_plan_dft_r2c_1d(n, in_.get(), out_.get(), FFTW_MEASURE);
    }
    ~FftwLoop() { fftwf_destroy_plan(plan_); }
    FftwLoop(const FftwLoop&) = delete;
    FftwLoop& operator=(const FftwLoop&) = delete;

    void run(const float* x, int frames, float* re, float* im) {
        const size_t n = static_cast<size_t>(n_);
        const size_t half = n / 2;
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
            const float* frame = x + f * static_cast<size_t>(hop_);
            for (size_t j = 0; j < n; ++j) in_.get()[j] = frame[j] * window_[j];
            fftwf_execute(plan_);
            float* r = re + f * n;
            float* i = im + f * n;
            const fftwf_complex* out = out_.get();
            for (size_t k = 0; k <= half; ++k) {
                r[k] = out[k][0];
                i[k] = out[k][1];
            }
            for (size_t k = half + 1; k < n; ++k) {
                r[k] = r[n - k];
                i[k] = -i[n - k];
            }
        }
    }

private:
    int n_, hop_;
    const float* window_;
    std::unique_ptr<float, FftwFree> in_;
    std::unique_ptr<fftwf_complex, FftwFree> out_;
    fftwf_plan plan_;
};

double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);
    const int sampleRate = 16000;
    const int n = 1 << opt.radix2Exp;
    const int samples = static_cast<int>(opt.seconds * sampleRate);

    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(samples));
    for (auto& v : x) v = dist(gen);

    StftObject* raw = nullptr;
    const int hann = 1;
    if (stftObj_new(&raw, opt.radix2Exp, &hann, &opt.hop, nullptr) != SPEECH_DSP_OK) {
        std::fprintf(stderr, "stftObj_new failed\n");
        return 1;
    }
    std::unique_ptr<StftObject, void (*)(StftObject*)> engine(raw, stftObj_free);
    const int frames = stftObj_calTimeLength(engine.get(), samples);
    const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(n);
    std::vector<float> re(size), im(size), refRe(size), refIm(size);
    FftwLoop fftw(n, opt.hop, stftObj_getWindowDataArr(engine.get()));

    auto ours = [&] { stftObj_stft(engine.get(), x.data(), samples, re.data(), im.data()); };
    auto theirs = [&] { fftw.run(x.data(), frames, refRe.data(), refIm.data()); };
    const auto best = race({ours, theirs}, opt.quick ? 3 : 15);
    const double error = std::max(maxAbsDifference(re, refRe), maxAbsDifference(im, refIm));

    if (opt.csv) {
        std::printf("seconds,fft_length,hop,frames,workers,speech_dsp_ms,fftw_ms,ratio,max_abs_diff\n");
        std::printf("%g,%d,%d,%d,%d,%.3f,%.3f,%.3f,%.3g\n", opt.seconds, n, opt.hop, frames, __kernelNum,
                    best[0] * 1e3, best[1] * 1e3, best[0] / best[1], error);
        return 0;
    }
    const int path = simd_processPath();
    std::printf("vector path: %s\n", path < 0 ? simd_refusal() : simd_pathName(path));
    std::printf("STFT of %g s at %d Hz: N=%d, hop %d, Hann, %d frames, %d engine worker(s)\n", opt.seconds,
                sampleRate, n, opt.hop, frames, __kernelNum);
    std::printf("%-28s %10s\n", "contender", "best ms");
    std::printf("%-28s %10.2f\n", "speech_dsp stftObj_stft", best[0] * 1e3);
    std::printf("%-28s %10.2f\n", "FFTW r2c loop + conj. half", best[1] * 1e3);
    std::printf("ratio speech_dsp / FFTW: %.2fx (goal <= 1.5x); max |difference| %.3g\n", best[0] / best[1], error);
    return 0;
}
