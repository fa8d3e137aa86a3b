// Times the FFT/DCT engine side by side with FFTW 3 (single precision,
// FFTW_MEASURE plans) and KissFFT, for every power of two from 64 to 65536,
// then the any-length engine against FFTW for the frame lengths of speech
// front ends.
//
//   fft_bench [--quick] [--any-only] [--path avx512|avx2|sse2|scalar|neon] [--csv]
//
// Each case produces the same result in the same layout as the engine:
//   real    : real input -> all N bins as split real/imag arrays
//             (FFTW / KissFFT: r2c, then the upper half filled with conjugates;
//             the "core" column shows FFTW's bare r2c for reference)
//   complex : split complex input -> split complex output
//             (FFTW: interleaved c2c, its fastest layout; KissFFT: kiss_fft)
//   dct     : DCT-II (FFTW: REDFT10; KissFFT: kiss_fftr of the even/odd
//             reordered input plus the quarter-wave twiddle)
// Any-length rows (engine/fft_any.h):
//   real    : real input -> bins 0..N/2 interleaved, FFTW r2c's own layout
//             (the "split" column: the same bins as split real/imag arrays)
//   complex : split complex input -> split complex output (FFTW: interleaved c2c)
// Times are the minimum over interleaved rounds, so the libraries see the
// same machine load; compare the ratios, not the absolute times.
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/fft_any.h"

#include <fftw3.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds the command line after parse. A null path leaves the choice of SIMD path to the engines.
// quick shortens the runs in main and trims the list in benchAnyLengths.
struct Options {
    bool quick = false;
    bool csv = false;
    bool anyOnly = false;  // only the any-length rows
    const char* path = nullptr;
};

using Clock = std::chrono::steady_clock;

// Seconds per call of `fn`, run in batches long enough to dwarf the clock.
double timeBatch(const std::function<void()>& fn, size_t calls) {
    const auto start = Clock::now();
    // Each pass goes through the same std::function call, so that overhead weighs equally on every
    // contender. It matters most at the small sizes.
    for (size_t i = 0; i < calls; ++i) {
        fn();
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return elapsed.count() / static_cast<double>(calls);
}

// Doubles the batch until it lasts at least `seconds`, with a ceiling of 2^30 calls. A 1 us call
// and a 0.02 s target stop at 32768 calls (about 33 ms), because 16384 take only about 16 ms. The
// trial batches also warm the caches before race starts to measure.
size_t callsFor(const std::function<void()>& fn, double seconds) {
    size_t calls = 1;
    while (timeBatch(fn, calls) * static_cast<double>(calls) < seconds && calls < (size_t{1} << 30)) {
        calls *= 2;
    }
    return calls;
}

// Minimum time per call of each contender over `rounds` interleaved rounds.
std::vector<double> race(const std::vector<std::function<void()>>& contenders, int rounds, double batchSeconds) {
    // Batch sizes are settled once per contender before the first round, so a fast and a slow
    // library each fill about the same time slice and every round repeats the same work.
    std::vector<size_t> calls;
    for (const auto& fn : contenders) {
        calls.push_back(callsFor(fn, batchSeconds));
    }
    // 1e30 seconds is a start value above any real timing, so the first round always replaces it.
    std::vector<double> best(contenders.size(), 1e30);
    for (int r = 0; r < rounds; ++r) {
        // Going through all contenders inside each round spreads a passing slowdown over them.
        // Timing one to completion before the next would charge it to a single library. The result
        // keeps the contenders' order, which the callers index by position.
        for (size_t i = 0; i < contenders.size(); ++i) {
            best[i] = std::min(best[i], timeBatch(contenders[i], calls[i]));
        }
    }
    return best;
}

// Owns an array from FFTW's allocator, which aligns it for FFTW's SIMD code. That memory has to go
// back through fftwf_free, not delete or free. Copying is disabled because two owners would
// release the same pointer twice.
struct FloatBuffer {
    float* data;
    explicit FloatBuffer(size_t n) : data(fftwf_alloc_real(n)) { std::fill(data, data + n, 0.0f); }
    ~FloatBuffer() { fftwf_free(data); }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
};

// Root of the squared error over the squared reference, summed in double so that long float arrays
// don't lose small terms. For want {3, 4} and got {3, 4.5} it is sqrt(0.25 / 25) = 0.1. The
// measure is not symmetric: `want` sets the scale.
double relativeError(const float* got, const float* want, size_t n) {
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(got[i]) - static_cast<double>(want[i]);
        num += d * d;
        den += static_cast<double>(want[i]) * static_cast<double>(want[i]);
    }
    // The floor keeps an all-zero reference from dividing by zero.
    return std::sqrt(num / std::max(den, 1e-30));
}

// One printed line of the power-of-two table, times in seconds per call. The bench functions fill
// it by position, so reordering the fields would silently mix up the columns.
struct Row {
    const char* kind;
    size_t n;
    double ours, fftw, kiss, err;
    double fftwCore;  // FFTW without the layout work (real: r2c alone)
};

// Expands the n/2 + 1 interleaved bins of a real transform to all n bins, using X[n-k] =
// conj(X[k]). For n = 8, bins 0..4 are copied, then 5, 6 and 7 come from 3, 2 and 1. The second
// loop reads what the first wrote, so their order matters.
void fillConjugates(const float* interleaved, size_t n, float* re, float* im) {
    for (size_t k = 0; k <= n / 2; ++k) {
        re[k] = interleaved[2 * k];
        im[k] = interleaved[2 * k + 1];
    }
    for (size_t k = n / 2 + 1; k < n; ++k) {
        re[k] = re[n - k];
        im[k] = -im[n - k];
    }
}

Row benchReal(FftObject* ours, size_t n, const std::vector<float>& signal, int rounds, double batch) {
    // `spec` takes n + 2 floats because r2c yields n/2 + 1 complex bins of two floats each.
    FloatBuffer in(n), re(n), im(n), fre(n), fim(n), kre(n), kim(n), spec(n + 2);
    std::memcpy(in.data, signal.data(), n * sizeof(float));
    fftwf_plan plan =
        fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data, reinterpret_cast<fftwf_complex*>(spec.data), FFTW_MEASURE);
    // FFTW_MEASURE runs trial transforms on the arrays it is given and overwrites them, so the
    // signal has to be copied in after planning.
    std::memcpy(in.data, signal.data(), n * sizeof(float));
    kiss_fftr_cfg kiss = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> kspec(n / 2 + 1);

    auto runOurs = [&] { fftObj_fft(ours, in.data, nullptr, re.data, im.data); };
    auto runFftw = [&] {
        fftwf_execute(plan);
        // The expansion is inside the timed call because the engine delivers all n bins itself.
        // runFftwCore below leaves it out to show the bare transform.
        fillConjugates(spec.data, n, fre.data, fim.data);
    };
    auto runKiss = [&] {
        kiss_fftr(kiss, in.data, kspec.data());
        fillConjugates(reinterpret_cast<const float*>(kspec.data()), n, kre.data, kim.data);
    };
    // One untimed run of each fills the outputs for the accuracy check. The error compares the
    // engine with FFTW; KissFFT's result is timed but not checked.
    runOurs();
    runFftw();
    // Real and imaginary parts are judged separately and the worse one is reported, so a fault in
    // one can't be diluted by the other.
    const double err = std::max(relativeError(re.data, fre.data, n), relativeError(im.data, fim.data, n));
    auto runFftwCore = [&] { fftwf_execute(plan); };
    // The order in this list fixes the meaning of t[0] to t[3] in the Row below.
    const auto t = race({runOurs, runFftw, runKiss, runFftwCore}, rounds, batch);
    // The lambdas hold the plan by reference, so it can be destroyed only once the race is over.
    fftwf_destroy_plan(plan);
    kiss_fftr_free(kiss);
    return Row{"real", n, t[0], t[1], t[2], err, t[3]};
}

Row benchComplex(FftObject* ours, size_t n, const std::vector<float>& signal, int rounds, double batch) {
    FloatBuffer re(n), im(n), ore(n), oim(n), inter(2 * n), out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        re.data[i] = signal[i];
        // The reversed signal serves as the imaginary part, giving a fully complex input without
        // drawing more random numbers.
        im.data[i] = signal[n - 1 - i];
    }
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(inter.data),
                                        reinterpret_cast<fftwf_complex*>(out.data), FFTW_FORWARD, FFTW_MEASURE);
    // The interleaved input is filled after planning for the same reason as in benchReal:
    // measuring overwrites it.
    for (size_t i = 0; i < n; ++i) {
        inter.data[2 * i] = re.data[i];
        inter.data[2 * i + 1] = im.data[i];
    }
    kiss_fft_cfg kiss = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> kin(n), kout(n);
    for (size_t i = 0; i < n; ++i) {
        kin[i].r = re.data[i];
        kin[i].i = im.data[i];
    }

    auto runOurs = [&] { fftObj_fft(ours, re.data, im.data, ore.data, oim.data); };
    auto runFftw = [&] { fftwf_execute(plan); };
    auto runKiss = [&] { kiss_fft(kiss, kin.data(), kout.data()); };
    runOurs();
    runFftw();
    // FFTW's result is split only for the error check, outside the timed lambda, so FFTW is raced
    // in its own interleaved layout.
    std::vector<float> fre(n), fim(n);
    for (size_t i = 0; i < n; ++i) {
        fre[i] = out.data[2 * i];
        fim[i] = out.data[2 * i + 1];
    }
    const double err = std::max(relativeError(ore.data, fre.data(), n), relativeError(oim.data, fim.data(), n));
    const auto t = race({runOurs, runFftw, runKiss}, rounds, batch);
    fftwf_destroy_plan(plan);
    kiss_fft_free(kiss);
    // No layout work is timed here, so the core column repeats the FFTW time and both ratios come
    // out equal.
    return Row{"complex", n, t[0], t[1], t[2], err, t[1]};
}

Row benchDct(FftObject* ours, size_t n, const std::vector<float>& signal, int rounds, double batch) {
    FloatBuffer in(n), out(n), fout(n), reordered(n), kout(n);
    std::memcpy(in.data, signal.data(), n * sizeof(float));
    fftwf_plan plan = fftwf_plan_r2r_1d(static_cast<int>(n), in.data, fout.data, FFTW_REDFT10, FFTW_MEASURE);
    std::memcpy(in.data, signal.data(), n * sizeof(float));
    kiss_fftr_cfg kiss = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> kspec(n / 2 + 1);
    std::vector<float> twRe(n / 2 + 1), twIm(n / 2 + 1);
    // The quarter-wave factors exp(-i*pi*k / (2n)) are computed ahead of the race, so KissFFT
    // isn't charged for sines and cosines. For n = 8 and k = 4 the angle is -pi/4.
    for (size_t k = 0; k <= n / 2; ++k) {
        const double a = -3.14159265358979323846 * static_cast<double>(k) / (2.0 * static_cast<double>(n));
        twRe[k] = static_cast<float>(std::cos(a));
        twIm[k] = static_cast<float>(std::sin(a));
    }

    auto runOurs = [&] { fftObj_dct(ours, in.data, out.data, 0); };
    auto runFftw = [&] { fftwf_execute(plan); };
    auto runKiss = [&] {
        // Even samples go to the front in order and odd ones to the back in reverse: for n = 8 the
        // inputs are taken as 0, 2, 4, 6, 7, 5, 3, 1. A real FFT of this order, once rotated,
        // gives the DCT-II.
        for (size_t j = 0; j < n / 2; ++j) {
            reordered.data[j] = in.data[2 * j];
            reordered.data[n - 1 - j] = in.data[2 * j + 1];
        }
        kiss_fftr(kiss, reordered.data, kspec.data());
        // Bin 0 needs no rotation, since its factor is 1. It stays out of the loop because its
        // mirror index n - 0 would lie past the end of the array.
        kout.data[0] = kspec[0].r;
        for (size_t k = 1; k <= n / 2; ++k) {
            const float xr = kspec[k].r, xi = kspec[k].i;
            // One rotated bin gives two coefficients: its real part is number k and its negated
            // imaginary part is number n - k. That is why n/2 + 1 bins are enough for n outputs.
            kout.data[k] = twRe[k] * xr - twIm[k] * xi;
            // At k = n/2 both indices name the same element, which the line above has already
            // written.
            if (k < n / 2) {
                kout.data[n - k] = -(twRe[k] * xi + twIm[k] * xr);
            }
        }
    };
    runOurs();
    runFftw();
    // The scaling touches only this one result. The race overwrites `fout` again, so the halving
    // is not part of FFTW's time.
    for (size_t k = 0; k < n; ++k) {
        fout.data[k] *= 0.5f;  // REDFT10 carries the factor 2
    }
    const double err = relativeError(out.data, fout.data, n);
    const auto t = race({runOurs, runFftw, runKiss}, rounds, batch);
    fftwf_destroy_plan(plan);
    kiss_fftr_free(kiss);
    return Row{"dct", n, t[0], t[1], t[2], err, t[1]};
}


// A row of the any-length table. `oursSplit` is a second timing of the engine with separate real
// and imaginary arrays; complex rows, which have a single layout, repeat `ours` there.
struct AnyRow {
    const char* kind;
    size_t n;
    double ours, oursSplit, fftw, err;
};

AnyRow benchAnyReal(FftAnyObject* ours, size_t n, const std::vector<float>& signal, int rounds, double batch) {
    // The integer division also suits odd lengths: n = 1009 gives 505 bins, 0 to 504, and has no
    // bin at half the sample rate.
    const size_t bins = n / 2 + 1;
    FloatBuffer in(n), out(2 * bins), re(bins), im(bins), spec(2 * bins);
    fftwf_plan plan =
        fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data, reinterpret_cast<fftwf_complex*>(spec.data), FFTW_MEASURE);
    std::memcpy(in.data, signal.data(), n * sizeof(float));
    auto runOurs = [&] { fftAnyObj_rfftInterleaved(ours, in.data, out.data); };
    auto runSplit = [&] { fftAnyObj_rfft(ours, in.data, re.data, im.data); };
    auto runFftw = [&] { fftwf_execute(plan); };
    runOurs();
    runFftw();
    // Both arrays share one interleaved layout, so a single comparison covers all 2 * bins floats.
    // It checks the interleaved call, not the split one.
    const double err = relativeError(out.data, spec.data, 2 * bins);
    const auto t = race({runOurs, runSplit, runFftw}, rounds, batch);
    fftwf_destroy_plan(plan);
    return AnyRow{"real", n, t[0], t[1], t[2], err};
}

AnyRow benchAnyComplex(FftAnyObject* ours, size_t n, const std::vector<float>& signal, int rounds, double batch) {
    FloatBuffer re(n), im(n), ore(n), oim(n), inter(2 * n), out(2 * n);
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(inter.data),
                                        reinterpret_cast<fftwf_complex*>(out.data), FFTW_FORWARD, FFTW_MEASURE);
    // Planning comes first here too, so one loop can fill the engine's split arrays and FFTW's
    // interleaved copy with the same values.
    for (size_t i = 0; i < n; ++i) {
        re.data[i] = signal[i];
        im.data[i] = signal[n - 1 - i];
        inter.data[2 * i] = re.data[i];
        inter.data[2 * i + 1] = im.data[i];
    }
    auto runOurs = [&] { fftAnyObj_fft(ours, re.data, im.data, ore.data, oim.data); };
    auto runFftw = [&] { fftwf_execute(plan); };
    runOurs();
    runFftw();
    std::vector<float> fre(n), fim(n);
    for (size_t i = 0; i < n; ++i) {
        fre[i] = out.data[2 * i];
        fim[i] = out.data[2 * i + 1];
    }
    const double err = std::max(relativeError(ore.data, fre.data(), n), relativeError(oim.data, fim.data(), n));
    const auto t = race({runOurs, runFftw}, rounds, batch);
    fftwf_destroy_plan(plan);
    return AnyRow{"complex", n, t[0], t[0], t[1], err};
}

// Frame lengths of speech front ends (25, 30, 60 ms at 16 kHz; 1000; 1536),
// a Bluestein length and a power of two for reference.
std::vector<AnyRow> benchAnyLengths(const Options& options, int rounds, double batch, const char*& path) {
    // Runs both any-length benches for each length and reports the engine's path through `path`.
    // If an engine can't be created it returns the rows gathered so far, and `path` keeps the
    // value of the last one that could.
    std::vector<AnyRow> rows;
    const std::vector<size_t> lengths = options.quick ? std::vector<size_t>{400, 480, 1000}
                                                      : std::vector<size_t>{400, 480, 960, 1000, 1536, 1009, 512};
    for (size_t n : lengths) {
        FftAnyObject* ours = nullptr;
        if (fftAnyObj_newWithSimdPath(&ours, static_cast<int>(n), options.path) != SPEECH_DSP_OK) {
            std::fprintf(stderr, "cannot create the any-length engine for path %s\n",
                         options.path ? options.path : "(default)");
            return rows;
        }
        path = fftAnyObj_getSimdPath(ours);
        // Seeding with the length gives each length the same signal on every run, whichever other
        // lengths are in the list.
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> signal(n);
        for (float& s : signal) {
            s = dist(rng);
        }
        rows.push_back(benchAnyReal(ours, n, signal, rounds, batch));
        rows.push_back(benchAnyComplex(ours, n, signal, rounds, batch));
        fftAnyObj_free(ours);
    }
    return rows;
}

// Returns false after printing the usage text, which main turns into exit code 2. A trailing
// --path without a value ends there too. The path name itself is not checked here; creating the
// engine decides whether it is accepted.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--csv") {
            options.csv = true;
        } else if (arg == "--any-only") {
            options.anyOnly = true;
        } else if (arg == "--path" && i + 1 < argc) {
            options.path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--any-only] [--path avx512|avx2|sse2|scalar|neon] [--csv]\n", argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        return 2;
    }
    // Exponents of two: the quick run takes 8, 10 and 12 (N = 256, 1024, 4096), the full run every
    // one from 6 to 16.
    const int firstExp = options.quick ? 8 : 6;
    // With --any-only the last exponent lies below the first, so the loop over powers of two does
    // not run and `rows` stays empty.
    const int lastExp = options.anyOnly ? firstExp - 1 : options.quick ? 12 : 16;
    const int rounds = options.quick ? 5 : 15;
    // Seconds per batch. At 15 rounds of 0.02 s, each contender is measured for roughly 0.3 s per
    // case, plus the trial batches.
    const double batch = options.quick ? 0.005 : 0.02;

    std::vector<Row> rows;
    const char* path = nullptr;
    for (int e = firstExp; e <= lastExp; e += options.quick ? 2 : 1) {
        const size_t n = size_t{1} << e;
        FftObject* ours = nullptr;
        if (fftObj_newWithSimdPath(&ours, e, options.path) != SPEECH_DSP_OK) {
            std::fprintf(stderr, "cannot create the engine for path %s\n", options.path ? options.path : "(default)");
            return 1;
        }
        path = fftObj_getSimdPath(ours);
        std::mt19937 rng(static_cast<unsigned>(e));
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> signal(n);
        for (float& s : signal) {
            s = dist(rng);
        }
        rows.push_back(benchReal(ours, n, signal, rounds, batch));
        rows.push_back(benchComplex(ours, n, signal, rounds, batch));
        rows.push_back(benchDct(ours, n, signal, rounds, batch));
        fftObj_free(ours);
    }
    const char* anyPath = "";
    const std::vector<AnyRow> anyRows = benchAnyLengths(options, rounds, batch, anyPath);

    // CSV mode prints two tables with different columns, separated by an empty line, with times in
    // nanoseconds. A reader has to split them at that line.
    if (options.csv) {
        std::printf(
            "kind,n,ours_ns,fftw_ns,fftw_core_ns,kissfft_ns,ours_over_fftw,ours_over_fftw_core,"
            "kissfft_over_ours,rel_err\n");
        for (const Row& r : rows) {
            std::printf("%s,%zu,%.1f,%.1f,%.1f,%.1f,%.3f,%.3f,%.3f,%.2e\n", r.kind, r.n, r.ours * 1e9, r.fftw * 1e9,
                        r.fftwCore * 1e9, r.kiss * 1e9, r.ours / r.fftw, r.ours / r.fftwCore, r.kiss / r.ours, r.err);
        }
        std::printf("\nkind,n,any_ns,any_split_ns,fftw_ns,any_over_fftw,rel_err\n");
        for (const AnyRow& r : anyRows) {
            std::printf("any-%s,%zu,%.1f,%.1f,%.1f,%.3f,%.2e\n", r.kind, r.n, r.ours * 1e9, r.oursSplit * 1e9,
                        r.fftw * 1e9, r.ours / r.fftw, r.err);
        }
        return 0;
    }
    // Besides hiding an empty table, this keeps `path` from being printed while it is still null,
    // as it is when no power of two ran.
    if (!options.anyOnly) {
        // This is the path the process picks by itself, shown next to the one the benchmarked
        // engine reports because --path can make them differ. A null result prints as "refused".
        const char* processPath = fftObj_simdPath();
        std::printf("speech_dsp FFT engine benchmark: path %s (process path %s), FFTW %s, KissFFT\n", path,
                    processPath != nullptr ? processPath : "refused", fftwf_version);
        std::printf(
            "min time per call over %d interleaved rounds; goals for N = 256..4096: "
            "real <= 1.5x FFTW, complex <= 2x FFTW; KissFFT >= 3x slower everywhere\n\n",
            rounds);
        std::printf("%-8s %7s %10s %10s %10s %10s %10s %10s %10s %8s\n", "kind", "N", "ours[us]", "fftw[us]",
                    "core[us]", "kiss[us]", "ours/fftw", "ours/core", "kiss/ours", "err");
        for (const Row& r : rows) {
            std::printf("%-8s %7zu %10.3f %10.3f %10.3f %10.3f %10.2f %10.2f %10.2f %8.1e\n", r.kind, r.n,
                        r.ours * 1e6, r.fftw * 1e6, r.fftwCore * 1e6, r.kiss * 1e6, r.ours / r.fftw,
                        r.ours / r.fftwCore, r.kiss / r.ours, r.err);
        }
        std::printf(
            "\nfftw: FFTW producing the engine's output layout (ratio goals apply to this);\n"
            "core: FFTW's bare r2c into its own half-spectrum layout (real rows only).\n\n");
    }

    std::printf("any-length engine (fftAnyObj_*): path %s, FFTW %s; min time per call over %d interleaved rounds;\n"
                "goal for N = 400, 480, 960, 1000, 1536: real <= 1.5x FFTW\n\n",
                anyPath, fftwf_version, rounds);
    std::printf("%-8s %7s %10s %10s %10s %10s %8s\n", "kind", "N", "ours[us]", "split[us]", "fftw[us]", "ours/fftw",
                "err");
    for (const AnyRow& r : anyRows) {
        std::printf("%-8s %7zu %10.3f %10.3f %10.3f %10.2f %8.1e\n", r.kind, r.n, r.ours * 1e6, r.oursSplit * 1e6,
                    r.fftw * 1e6, r.ours / r.fftw, r.err);
    }
    std::printf(
        "\nreal: ours writes FFTW r2c's layout (bins 0..N/2 interleaved); split: the same bins as two arrays.\n");
    return 0;
}
