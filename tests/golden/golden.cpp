// The golden table: a hash of the exact bits of every engine output over a
// fixed set of inputs and settings, checked on whichever vector path this
// process runs (SPEECH_DSP_SIMD picks it).
//
//   speech_dsp_golden TABLE               check; exit 1 on any mismatch
//   speech_dsp_golden --regenerate TABLE  write the table anew
//
// Exit 77 (a skip for ctest) when SPEECH_DSP_SIMD names a path this CPU or
// build cannot run. Inputs come from integer arithmetic only, so they are
// the same on every machine; some include NaNs of both signs and with a
// payload, infinities, denormals and signed zeros.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/dct.h"
#include "dsp/fft.h"
#include "dsp/mfcc.h"
#include "log/log.h"
#include "dsp/resample.h"
#include "dsp/stft.h"
#include "dsp/window.h"
#include "engine/fft.h"
#include "engine/fft_any.h"
#include "engine/resample.h"
#include "engine/simd.h"
#include "engine/stft.h"
#include "engine/window.h"

namespace {

using Floats = std::vector<float>;

// ---- inputs ----------------------------------------------------------------------

// Uniform in [-1, 1) on a 2^-23 grid from a 64-bit LCG: exact everywhere.
Floats noise(size_t n, std::uint64_t seed) {
    Floats x(n);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (float& v : x) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v = static_cast<float>(static_cast<std::int32_t>(state >> 40) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    return x;
}

float fromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Noise with non-finite values, denormals and signed zeros strewn in.
Floats wild(size_t n, std::uint64_t seed) {
    Floats x = noise(n, seed);
    const Floats specials = {
        fromBits(0x7fc00000u),  // NaN
        fromBits(0xffc00000u),  // -NaN
        fromBits(0x7fc0beefu),  // NaN with a payload
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        fromBits(0x00000001u),  // smallest denormal
        fromBits(0x807fffffu),  // largest negative denormal
        0.0f,
        -0.0f,
    };
    for (size_t i = 0; i < specials.size(); ++i) {
        x[(i * 7919 + 13) % n] = specials[i];
    }
    return x;
}

// ---- hashing ---------------------------------------------------------------------

// FNV-1a over the little-endian bytes of every float's bits, then the count.
// NaNs hash by their bits too: every NaN result must be the canonical one.

struct Hash {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void byte(std::uint8_t b) {
        value ^= b;
        value *= 0x100000001b3ull;
    }
    void word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            byte(static_cast<std::uint8_t>(w >> (8 * i)));
        }
    }
    void floats(const float* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, p + i, sizeof bits);
            word(bits);
        }
        word(static_cast<std::uint32_t>(n));
    }
};

class Table {
public:
    void add(const std::string& name, const float* p, size_t n) {
        Hash h;
        h.floats(p, n);
        char text[40];
        std::snprintf(text, sizeof text, "%016llx %zu", static_cast<unsigned long long>(h.value), n);
        if (!rows_.emplace(name, text).second) {
            std::fprintf(stderr, "golden: case %s listed twice\n", name.c_str());
            std::exit(2);
        }
    }
    void add(const std::string& name, const Floats& v) { add(name, v.data(), v.size()); }
    void add(const std::string& name, const std::vector<Floats>& rows) {
        Floats flat;
        for (const Floats& r : rows) {
            flat.insert(flat.end(), r.begin(), r.end());
        }
        add(name, flat);
    }
    const std::map<std::string, std::string>& rows() const { return rows_; }

private:
    std::map<std::string, std::string> rows_;
};

std::string str(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// ---- windows ---------------------------------------------------------------------

void windows(Table& t) {
    using Plain = float* (*)(int, int);
    using WithParam = float* (*)(int, int, const float*);
    const std::pair<const char*, Plain> plain[] = {
        {"hann", window_createHann},
        {"hamming", window_createHamm},
        {"blackman", window_createBlackman},
        {"bartlett", window_createBartlett},
        {"triang", window_createTriang},
        {"flattop", window_createFlattop},
        {"blackman_harris", window_createBlackmanHarris},
        {"blackman_nuttall", window_createBlackmanNuttall},
        {"bartlett_hann", window_createBartlettHann},
        {"bohman", window_createBohman},
    };
    const std::pair<const char*, WithParam> withParam[] = {
        {"kaiser", window_createKaiser}, {"gauss", window_createGauss}, {"tukey", window_createTukey}};
    const std::vector<float> params = {0.0f, 0.25f, 1.0f, 2.5f, 8.6f, -1.0f};
    const auto take = [&t](const std::string& name, float* w, int length) {
        t.add(name, w, w != nullptr ? static_cast<size_t>(length) : 0);
        std::free(w);
    };
    for (int length : {1, 2, 3, 7, 64, 401, 1024}) {
        for (int periodic : {0, 1}) {
            const std::string suffix = "/" + std::to_string(length) + (periodic ? "/periodic" : "/symmetric");
            for (const auto& [name, make] : plain) {
                take(std::string("window/") + name + suffix, make(length, periodic), length);
            }
            for (const auto& [name, make] : withParam) {
                take(std::string("window/") + name + suffix + "/default", make(length, periodic, nullptr), length);
                for (float p : params) {
                    take(std::string("window/") + name + suffix + "/" + str(p), make(length, periodic, &p), length);
                }
            }
        }
        for (unsigned kind = 0; kind <= 14; ++kind) {
            take("window/analysis/" + std::to_string(kind) + "/" + std::to_string(length),
                 window_calFFTWindow(kind, length), length);
        }
    }
}

// ---- FFT / DCT ---------------------------------------------------------------------

void transforms(Table& t) {
    for (int e = 1; e <= 16; ++e) {
        const size_t n = size_t{1} << e;
        FftObject* f = nullptr;
        if (fftObj_new(&f, e) != SPEECH_DSP_OK) {
            std::fprintf(stderr, "golden: cannot create a 2^%d FFT\n", e);
            std::exit(2);
        }
        for (bool nonFinite : {false, true}) {
            const std::string tag = "/" + std::to_string(n) + (nonFinite ? "/non-finite" : "");
            const Floats x = nonFinite ? wild(n, 100 + e) : noise(n, 100 + e);
            const Floats y = nonFinite ? wild(n, 200 + e) : noise(n, 200 + e);
            Floats re(n), im(n);
            const auto both = [&](const std::string& name) {
                t.add(name + tag + "/re", re);
                t.add(name + tag + "/im", im);
            };
            fftObj_fft(f, x.data(), y.data(), re.data(), im.data());
            both("fft/complex");
            fftObj_fft(f, x.data(), nullptr, re.data(), im.data());
            both("fft/real");
            fftObj_fft(f, nullptr, y.data(), re.data(), im.data());
            both("fft/imaginary");
            fftObj_ifft(f, x.data(), y.data(), re.data(), im.data());
            both("ifft/complex");
            fftObj_ifft(f, x.data(), nullptr, re.data(), im.data());
            both("ifft/real");
            fftObj_ifft(f, nullptr, y.data(), re.data(), im.data());
            both("ifft/imaginary");
            for (int isNorm : {0, 1}) {
                Floats out(n), scratch = y;
                fftObj_dct(f, x.data(), out.data(), isNorm);
                t.add("dct/" + std::to_string(isNorm) + tag, out);
                fftObj_idct(f, scratch.data(), out.data(), isNorm);
                t.add("idct/" + std::to_string(isNorm) + tag, out);
            }
        }
        fftObj_free(f);
    }
}

// ---- any-length FFT --------------------------------------------------------------

// Lengths that run plans of 1, 4 and 8 lanes, every radix, partial lane
// blocks and Bluestein's convolution (a prime and twice a prime).
void anyLengthTransforms(Table& t) {
    for (int length : {1, 2, 3, 7, 12, 20, 60, 64, 72, 400, 480, 512, 960, 1000, 1009, 1536, 2018, 2310}) {
        const size_t n = static_cast<size_t>(length);
        FftAnyObject* f = nullptr;
        if (fftAnyObj_new(&f, length) != SPEECH_DSP_OK) {
            std::fprintf(stderr, "golden: cannot create an FFT of %d points\n", length);
            std::exit(2);
        }
        const size_t bins = n / 2 + 1;
        for (bool nonFinite : {false, true}) {
            const std::string tag = "/" + std::to_string(n) + (nonFinite ? "/non-finite" : "");
            const Floats x = nonFinite ? wild(n, 300 + n) : noise(n, 300 + n);
            const Floats y = nonFinite ? wild(n, 400 + n) : noise(n, 400 + n);
            Floats re(n), im(n);
            fftAnyObj_fft(f, x.data(), y.data(), re.data(), im.data());
            t.add("any/fft" + tag + "/re", re);
            t.add("any/fft" + tag + "/im", im);
            fftAnyObj_ifft(f, x.data(), y.data(), re.data(), im.data());
            t.add("any/ifft" + tag + "/re", re);
            t.add("any/ifft" + tag + "/im", im);
            Floats binRe(bins), binIm(bins), pairs(2 * bins), back(n);
            fftAnyObj_rfft(f, x.data(), binRe.data(), binIm.data());
            t.add("any/rfft" + tag + "/re", binRe);
            t.add("any/rfft" + tag + "/im", binIm);
            fftAnyObj_rfftInterleaved(f, y.data(), pairs.data());
            t.add("any/rfft-interleaved" + tag, pairs);
            fftAnyObj_irfft(f, x.data(), y.data(), back.data());
            t.add("any/irfft" + tag, back);
            fftAnyObj_irfftInterleaved(f, pairs.data(), back.data());
            t.add("any/irfft-interleaved" + tag, back);
        }
        fftAnyObj_free(f);
    }
}

// ---- STFT / ISTFT ------------------------------------------------------------------

struct Frames {
    Floats re, im;
    int count = 0;
};

Frames analyse(StftObject* s, const Floats& x, int n) {
    Frames out;
    out.count = stftObj_calTimeLength(s, static_cast<int>(x.size()));
    out.re.assign(static_cast<size_t>(out.count) * static_cast<size_t>(n), 0.0f);
    out.im = out.re;
    stftObj_stft(s, x.data(), static_cast<int>(x.size()), out.re.data(), out.im.data());
    return out;
}

StftObject* newStft(int exponent, int kind, int slide, int isContinue) {
    StftObject* s = nullptr;
    if (stftObj_new(&s, exponent, &kind, &slide, &isContinue) != SPEECH_DSP_OK) {
        std::fprintf(stderr, "golden: cannot create an STFT\n");
        std::exit(2);
    }
    return s;
}

void stft(Table& t) {
    const int exponent = 9;
    const int n = 1 << exponent;
    const Floats signal = noise(4000, 7);
    for (int kind : {0, 1, 2, 4, 13}) {
        for (int slide : {0, 160, 512, 700}) {
            for (bool nonFinite : {false, true}) {
                const std::string tag = "/window" + std::to_string(kind) + "/hop" + std::to_string(slide) +
                                        (nonFinite ? "/non-finite" : "");
                StftObject* s = newStft(exponent, kind, slide, 0);
                const Frames frames = analyse(s, nonFinite ? wild(4000, 7) : signal, n);
                t.add("stft/plain" + tag + "/re", frames.re);
                t.add("stft/plain" + tag + "/im", frames.im);
                for (int method : {0, 1}) {
                    Floats back(static_cast<size_t>(stftObj_calDataLength(s, frames.count)), 0.0f);
                    stftObj_istft(s, frames.re.data(), frames.im.data(), frames.count, method, back.data());
                    t.add("istft/method" + std::to_string(method) + tag, back);
                }
                stftObj_free(s);
            }
        }
    }
    // Continue mode: uneven pieces, carried samples between calls.
    for (int slide : {160, 512}) {
        StftObject* s = newStft(exponent, 1, slide, 1);
        size_t at = 0;
        int piece = 0;
        for (size_t length : {100u, 700u, 3u, 2000u, 1197u}) {
            const Floats chunk(signal.begin() + static_cast<std::ptrdiff_t>(at),
                               signal.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
            const Frames frames = analyse(s, chunk, n);
            const std::string name = "stft/continue/hop" + std::to_string(slide) + "/piece" + std::to_string(piece++);
            t.add(name + "/re", frames.re);
            t.add(name + "/im", frames.im);
        }
        stftObj_free(s);
    }
    // Padding: every position and mode; values for the constant mode.
    const Floats shortSignal = noise(1500, 9);
    for (int position = 0; position <= 2; ++position) {
        for (int mode = 0; mode <= 2; ++mode) {
            StftObject* s = newStft(exponent, 1, 128, 0);
            stftObj_enablePadding(s, 1);
            const float value1 = 0.25f, value2 = -0.5f;
            stftObj_setPadding(s, &position, &mode, &value1, &value2);
            const Frames frames = analyse(s, shortSignal, n);
            const std::string name = "stft/padding/position" + std::to_string(position) + "/mode" + std::to_string(mode);
            t.add(name + "/re", frames.re);
            t.add(name + "/im", frames.im);
            stftObj_free(s);
        }
    }
    // A caller's own window, for analysis and synthesis.
    StftObject* s = newStft(exponent, 1, 256, 0);
    Floats own = noise(static_cast<size_t>(n), 11);
    stftObj_useWindowDataArr(s, own.data());
    const Frames frames = analyse(s, shortSignal, n);
    t.add("stft/own-window/re", frames.re);
    t.add("stft/own-window/im", frames.im);
    Floats back(static_cast<size_t>(stftObj_calDataLength(s, frames.count)), 0.0f);
    stftObj_istft(s, frames.re.data(), frames.im.data(), frames.count, 0, back.data());
    t.add("istft/own-window", back);
    stftObj_free(s);
}

// ---- resampler ---------------------------------------------------------------------

Floats run(ResampleObject* r, const Floats& x) {
    Floats out(static_cast<size_t>(resampleObj_calDataLength(r, static_cast<int>(x.size()))), 0.0f);
    resampleObj_resample(r, x.data(), static_cast<int>(x.size()), out.data());
    return out;
}

void resampler(Table& t) {
    const Floats signal = noise(3000, 21);
    const Floats hostile = wild(3000, 21);
    const std::pair<int, int> rates[] = {{16000, 8000}, {8000, 16000}, {44100, 16000}, {48000, 44100}, {22050, 16000}};
    for (int quality : {0, 1, 2}) {
        for (int scale : {0, 1}) {
            for (const auto& [from, to] : rates) {
                ResampleObject* r = nullptr;
                const int once = 0;
                if (resampleObj_new(&r, &quality, &scale, &once) != SPEECH_DSP_OK) {
                    std::fprintf(stderr, "golden: cannot create a resampler\n");
                    std::exit(2);
                }
                resampleObj_setSamplate(r, from, to);
                const std::string name = "resample/preset" + std::to_string(quality) + "/scale" +
                                         std::to_string(scale) + "/" + std::to_string(from) + "-" + std::to_string(to);
                t.add(name, run(r, signal));
                t.add(name + "/non-finite", run(r, hostile));
                resampleObj_free(r);
            }
        }
    }
    // Ratios set directly, one-shot.
    for (float ratio : {0.37f, 0.5f, 1.0f, 2.5f, 3.35f}) {
        ResampleObject* r = nullptr;
        resampleObj_new(&r, nullptr, nullptr, nullptr);
        resampleObj_setSamplateRatio(r, ratio);
        t.add("resample/ratio/" + str(ratio), run(r, signal));
        resampleObj_free(r);
    }
    // Continuous mode in uneven pieces.
    for (const auto& [from, to] : rates) {
        ResampleObject* r = nullptr;
        const int quality = 1, scale = 0, continuous = 1;
        resampleObj_new(&r, &quality, &scale, &continuous);
        resampleObj_setSamplate(r, from, to);
        size_t at = 0;
        int piece = 0;
        for (size_t length : {441u, 1000u, 7u, 1552u}) {
            const Floats chunk(signal.begin() + static_cast<std::ptrdiff_t>(at),
                               signal.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
            t.add("resample/continuous/" + std::to_string(from) + "-" + std::to_string(to) + "/piece" +
                      std::to_string(piece++),
                  run(r, chunk));
        }
        resampleObj_free(r);
    }
    // Own filters: every taper kind, short and long tables, cut-offs.
    for (int kind = 1; kind <= 13; ++kind) {
        for (const auto& [zeroCrossings, tableBits, cutoff] :
             {std::tuple<int, int, float>{8, 5, 0.9f}, std::tuple<int, int, float>{32, 9, 0.5f}}) {
            ResampleObject* r = nullptr;
            const float param = kind == 4 ? 9.0f : 0.4f;
            if (resampleObj_newWithWindow(&r, &zeroCrossings, &tableBits, &kind, &param, &cutoff, nullptr, nullptr) !=
                SPEECH_DSP_OK) {
                std::fprintf(stderr, "golden: cannot create a resampler\n");
                std::exit(2);
            }
            resampleObj_setSamplate(r, 44100, 16000);
            t.add("resample/taper" + std::to_string(kind) + "/zc" + std::to_string(zeroCrossings) + "/bits" +
                      std::to_string(tableBits),
                  run(r, signal));
            resampleObj_free(r);
        }
    }
}

// ---- MFCC and the direct DCT-II ------------------------------------------------------

void mfcc(Table& t) {
    struct Config {
        int rate, filters, coefficients;
        float low, high;
        int exponent, slide;
    };
    const Config configs[] = {
        {16000, 40, 13, 0.0f, 0.0f, 9, 160},    {8000, 23, 12, 64.0f, 3800.0f, 8, 80},
        {22050, 64, 20, 20.0f, 8000.0f, 10, 0}, {16000, 26, 26, 300.0f, 0.0f, 9, 512},
    };
    const Floats signal = noise(8000, 31);
    const Floats hostile = wild(8000, 31);
    for (const Config& c : configs) {
        speech::dsp::MFCC::Params p;
        p.sample_rate = c.rate;
        p.num_mel_filters = c.filters;
        p.num_coefficients = c.coefficients;
        p.low_freq_hz = c.low;
        p.high_freq_hz = c.high;
        p.radix2_exp = c.exponent;
        p.slide_length = c.slide;
        const std::string name = "mfcc/" + std::to_string(c.rate) + "/" + std::to_string(c.filters) + "x" +
                                 std::to_string(c.coefficients) + "/" + str(c.low) + "-" + str(c.high) + "/2^" +
                                 std::to_string(c.exponent) + "/hop" + std::to_string(c.slide);
        speech::dsp::MFCC m(p);
        t.add(name + "/filter-bank", m.melFilterBank());
        t.add(name, m.compute(signal));
        t.add(name + "/non-finite", m.compute(hostile));
    }
}

void directDct(Table& t) {
    for (size_t length : {1u, 2u, 3u, 13u, 40u, 100u, 257u}) {
        for (bool nonFinite : {false, true}) {
            if (nonFinite && length < 16) {
                continue;
            }
            const Floats x = nonFinite ? wild(length, 41 + length) : noise(length, 41 + length);
            for (int outputs : {-1, static_cast<int>(std::min<size_t>(length, 5))}) {
                for (bool orthonormal : {true, false}) {
                    t.add("dct2/" + std::to_string(length) + "/out" + std::to_string(outputs) +
                              (orthonormal ? "/ortho" : "/plain") + (nonFinite ? "/non-finite" : ""),
                          speech::dsp::dctII(x, outputs, orthonormal));
                }
            }
        }
    }
}

// ---- the classes over their engines ---------------------------------------------------

void classes(Table& t) {
    const Floats signal = noise(5000, 51);
    speech::dsp::FFT fft(9);
    const Floats x(signal.begin(), signal.begin() + 512);
    const Floats y(signal.begin() + 512, signal.begin() + 1024);
    const auto forward = fft.forward(x, y);
    t.add("class/fft/forward/re", forward.first);
    t.add("class/fft/forward/im", forward.second);
    const auto real = fft.forward(x, {});
    t.add("class/fft/forward-real/re", real.first);
    t.add("class/fft/forward-real/im", real.second);
    const auto inverse = fft.inverse(x, y);
    t.add("class/fft/inverse/re", inverse.first);
    t.add("class/fft/inverse/im", inverse.second);
    for (bool isNorm : {false, true}) {
        t.add(std::string("class/fft/dct/") + (isNorm ? "norm" : "plain"), fft.dct(x, isNorm));
        t.add(std::string("class/fft/idct/") + (isNorm ? "norm" : "plain"), fft.idct(y, isNorm));
    }

    speech::dsp::STFT stft(9, WindowType::hamming, 200);
    const auto spectrogram = stft.stft(signal);
    t.add("class/stft/re", spectrogram.first);
    t.add("class/stft/im", spectrogram.second);
    for (int method : {0, 1}) {
        t.add("class/istft/method" + std::to_string(method),
              stft.istft(spectrogram.first, spectrogram.second, method));
    }

    speech::dsp::Resample preset(48000, 16000);
    t.add("class/resample/preset/48000-16000", preset.resample(signal));
    speech::dsp::Resample custom(16000, 22050, 24, 7, WindowType::blackman, 0.0f, 0.9f, true, false);
    t.add("class/resample/custom/16000-22050", custom.resample(signal));
    speech::dsp::Resample same(16000, 16000);
    t.add("class/resample/identity", same.resample(signal));

    for (std::uint32_t kind = 0; kind <= 13; ++kind) {
        t.add("class/window/" + std::to_string(kind), speech::dsp::window::generate(static_cast<WindowType>(kind), 400));
    }
}

// ---- table file ------------------------------------------------------------------------

std::map<std::string, std::string> readTable(const char* path) {
    std::map<std::string, std::string> rows;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "golden: cannot read %s\n", path);
        std::exit(2);
    }
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t space = line.find(' ');
        rows[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return rows;
}

int check(const Table& t, const char* path, const char* simd) {
    const std::map<std::string, std::string> want = readTable(path);
    int bad = 0;
    for (const auto& [name, value] : t.rows()) {
        const auto it = want.find(name);
        if (it == want.end()) {
            std::printf("golden: %s on path %s: not in the table (got %s)\n", name.c_str(), simd, value.c_str());
            ++bad;
        } else if (it->second != value) {
            std::printf("golden: %s on path %s: got %s, table has %s\n", name.c_str(), simd, value.c_str(),
                        it->second.c_str());
            ++bad;
        }
    }
    for (const auto& [name, value] : want) {
        if (t.rows().count(name) == 0) {
            std::printf("golden: %s: in the table but not computed\n", name.c_str());
            ++bad;
        }
    }
    std::printf("golden: path %s: %zu outputs, %d mismatches\n", simd, t.rows().size(), bad);
    return bad == 0 ? 0 : 1;
}

int write(const Table& t, const char* path) {
    std::ofstream out(path);
    out << "# Hashes (FNV-1a 64 of the float bits, then the count) of engine outputs; written by\n"
           "# speech_dsp_golden --regenerate (scripts/regenerate-golden.sh). Name, hash, float count.\n";
    for (const auto& [name, value] : t.rows()) {
        out << name << ' ' << value << '\n';
    }
    if (!out) {
        std::fprintf(stderr, "golden: cannot write %s\n", path);
        return 2;
    }
    std::printf("golden: wrote %zu outputs to %s\n", t.rows().size(), path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool regenerate = argc == 3 && std::strcmp(argv[1], "--regenerate") == 0;
    if (argc != 2 && !regenerate) {
        std::fprintf(stderr, "usage: %s [--regenerate] TABLE\n", argv[0]);
        return 2;
    }
    const int path = simd_processPath();
    if (path < 0) {
        std::printf("golden: %s\n", simd_refusal());
        const char* wanted = std::getenv("SPEECH_DSP_SIMD");
        return simd_pathOfName(wanted) >= 0 ? 77 : 2;
    }
    // The classes log every call at Debug level; only problems matter here.
    murmur::clearSinks();
    murmur::addSink(std::make_shared<murmur::StreamSink>(std::cerr, murmur::Severity::Warn));
    Table t;
    windows(t);
    transforms(t);
    anyLengthTransforms(t);
    stft(t);
    resampler(t);
    mfcc(t);
    directDct(t);
    classes(t);
    return regenerate ? write(t, argv[2]) : check(t, argv[1], simd_pathName(path));
}
