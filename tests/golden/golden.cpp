// The golden table: a hash of the exact bits of every engine and class output
// over a fixed set of inputs and settings, with the log lines and exceptions
// each call gives, refusals included; checked on whichever vector path this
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
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "speech_dsp/dsp/dct.h"
#include "speech_dsp/dsp/fft.h"
#include "speech_dsp/dsp/kaldi.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/log/log.h"
#include "speech_dsp/dsp/resample.h"
#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/dsp/window.h"
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/resample.h"
#include "speech_dsp/engine/simd/simd.h"
#include "speech_dsp/engine/stft.h"
#include "speech_dsp/engine/window.h"

namespace {

using Floats = std::vector<float>;

// ---- inputs ----------------------------------------------------------------------

// Uniform in [-1, 1) on a 2^-23 grid from a 64-bit LCG: exact everywhere.
Floats noise(size_t n, std::uint64_t seed) {
    Floats x(n);
    // The multiplier is odd, so two different seeds give two different start states, and the + 1
    // keeps seed 0 from starting at 0. The product wraps modulo 2^64, which unsigned arithmetic
    // defines on every platform.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (float& v : x) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 24 bits, because the low bits of a generator modulo 2^64 repeat
        // after short periods. The values 0, 2^23 and 2^24 - 1 become -1, 0 and 1 - 2^-23. Each
        // integer fits the 24-bit significand of a float and the divisor is a power of two, so
        // neither the conversion nor the division rounds.
        v = static_cast<float>(static_cast<std::int32_t>(state >> 40) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    return x;
}

float fromBits(std::uint32_t bits) {
    float f;
    // A copy of the bytes keeps the exact pattern, NaN sign and payload included. A cast would
    // convert the integer's numeric value instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Noise with non-finite values, denormals and signed zeros strewn in.
Floats wild(size_t n, std::uint64_t seed) {
    // The base is the same noise that the finite case of this seed and length uses, so the two
    // inputs differ only where a special value has been written over it.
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
        // The stride spreads the specials over the vector: for n = 4000 the first three land at
        // 13, 3932 and 3851. In a short vector positions can coincide and the later special stays:
        // for n = 8, i = 0 and i = 8 both give index 5, which ends as -0.0. The list order is
        // therefore part of the input, and n must not be 0.
        x[(i * 7919 + 13) % n] = specials[i];
    }
    return x;
}

// ---- hashing ---------------------------------------------------------------------

// FNV-1a over the little-endian bytes of every float's bits, then the count.
// NaNs hash by their bits too: every NaN result must be the canonical one.

struct Hash {
    std::uint64_t value = 0xcbf29ce484222325ull;
    // The xor comes before the multiplication, which is what makes this the 1a variant. The
    // product wraps modulo 2^64. Swapping the two steps would change the hash of nearly any input
    // and so invalidate an existing table.
    void byte(std::uint8_t b) {
        value ^= b;
        value *= 0x100000001b3ull;
    }
    // Shifting takes the low byte first whatever the byte order of the host: 1.0f, with bits
    // 0x3f800000, is hashed as 00, 00, 80, 3f. Hashing the memory directly would tie the table to
    // one byte order.
    void word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            byte(static_cast<std::uint8_t>(w >> (8 * i)));
        }
    }
    // Values are compared by bits and not by ==, so 0.0 and -0.0 hash differently and two NaNs
    // match only if their bits do. With n = 0 the pointer is never read, so it may be null; only
    // the count is hashed then.
    void floats(const float* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, p + i, sizeof bits);
            word(bits);
        }
        // The count closes the hash, so one zero float (eight bytes, the last four 01 00 00 00)
        // does not look like an empty result (four zero bytes).
        word(static_cast<std::uint32_t>(n));
    }
};

class Table {
public:
    // Turns an output into one text row: 16 hex digits, a space and the count. The data is read
    // here and not kept, so the caller may overwrite or free its buffer as soon as the call
    // returns.
    void add(const std::string& name, const float* p, size_t n) {
        Hash h;
        h.floats(p, n);
        // The longest text is 16 hex digits, a space, 20 digits for a 64-bit count and the
        // terminator, 38 characters in total.
        char text[40];
        std::snprintf(text, sizeof text, "%016llx %zu", static_cast<unsigned long long>(h.value), n);
        literal(name, text);
    }
    // A row kept as it is: a count, an exception, a log line.
    void literal(const std::string& name, const std::string& value) {
        // emplace leaves an existing row alone, so a repeated name would quietly drop the second
        // value and that output would go unchecked. The program stops with status 2 instead, which
        // keeps this mistake in the test apart from a mismatch, status 1.
        if (!rows_.emplace(name, value).second) {
            std::fprintf(stderr, "golden: case %s listed twice\n", name.c_str());
            std::exit(2);
        }
    }
    void add(const std::string& name, const Floats& v) { add(name, v.data(), v.size()); }
    void add(const std::string& name, const std::vector<Floats>& rows) {
        // The rows are joined end to end, so the count in the table is the total number of floats:
        // two frames of 512 give 1024. This is also the layout of the flat buffers used elsewhere,
        // so a flat result with the same values gets the same hash. Row borders do not enter it.
        Floats flat;
        for (const Floats& r : rows) {
            flat.insert(flat.end(), r.begin(), r.end());
        }
        add(name, flat);
    }
    const std::map<std::string, std::string>& rows() const { return rows_; }

private:
    // Kept sorted by name, so the written table does not depend on the order in which the sections
    // run, and a regenerated table differs from the old one just in the rows that changed.
    std::map<std::string, std::string> rows_;
};

std::string str(double v) {
    // Default stream formatting gives six significant digits without trailing zeros, so 8.6f reads
    // 8.6 although its double value is not exactly that, and 1.0f reads 1. The text goes into row
    // names, which must not contain a space because readTable splits there.
    std::ostringstream s;
    s << v;
    return s.str();
}

// ---- log lines and refusals ------------------------------------------------------

// Every record the library logs, as the default sink writes it less the time
// stamp: "<Severity> [<function>] <tag>: <message>".
class LogTrail {
public:
    LogTrail()
        : sink_(std::make_shared<murmur::CallbackSink>([this](const murmur::Record& r) {
              lines_.push_back(std::string(murmur::toString(r.severity)) + " [" + r.function + "] " + r.tag + ": " +
                               r.message);
          })) {
        // Clearing first removes the sinks already installed, so records reach this object alone.
        // In the other order the new sink would be removed as well and every log row would report
        // 0 lines.
        murmur::clearSinks();
        murmur::addSink(sink_);
    }
    // The sink is taken out before the members are destroyed, so that a later record cannot call
    // back into a dead object.
    ~LogTrail() { murmur::removeSink(sink_); }
    LogTrail(const LogTrail&) = delete;
    LogTrail& operator=(const LogTrail&) = delete;
    // Hands over the collected lines and leaves an empty list behind, so each record belongs to
    // one call of take and the next call starts from nothing.
    std::vector<std::string> take() { return std::exchange(lines_, {}); }

private:
    std::vector<std::string> lines_;
    std::shared_ptr<murmur::Sink> sink_;
};

LogTrail& trail() {
    // The object is built on the first call, and that is when the sinks are replaced. main makes
    // that call before any section runs, so records written before it are not collected.
    static LogTrail instance;
    return instance;
}

// The lines logged since the last call, as rows: NAME/log with their count,
// NAME/log/000, NAME/log/001, ... with each line.
void logs(Table& t, const std::string& name) {
    // Taking the lines empties the trail. A step whose lines should carry its own name must
    // therefore be followed by this call before the next step logs, or both sets end up under the
    // later name.
    const std::vector<std::string> lines = trail().take();
    t.literal(name + "/log", std::to_string(lines.size()) + " lines");
    for (size_t i = 0; i < lines.size(); ++i) {
        char index[24];
        // Three padded digits keep the rows in logging order in the sorted table: 002 sorts before
        // 010, while a plain 2 would sort after 10. From 1000 lines on the rows stay distinct but
        // no longer sort by number.
        std::snprintf(index, sizeof index, "%03zu", i);
        t.literal(name + "/log/" + index, lines[i]);
    }
}

// The order of the tests matters. invalid_argument and length_error derive from logic_error, and
// overflow_error from runtime_error, so a base tested first would hide them. A type not listed
// falls to its nearest listed base: out_of_range is reported as logic_error.
std::string kindOf(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "bad_alloc";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "invalid_argument";
    if (dynamic_cast<const std::length_error*>(&e)) return "length_error";
    if (dynamic_cast<const std::overflow_error*>(&e)) return "overflow_error";
    if (dynamic_cast<const std::logic_error*>(&e)) return "logic_error";
    if (dynamic_cast<const std::runtime_error*>(&e)) return "runtime_error";
    return "exception";
}

// A call the library must refuse: NAME/throws holds the exception's kind and
// message (or "nothing"), NAME/log what the refusal logged.
template <typename Call>
void refusal(Table& t, const std::string& name, Call call) {
    // This start value survives if the call returns normally. A refusal that stops throwing then
    // shows up as a changed row and does not end the run.
    std::string thrown = "nothing";
    try {
        call();
    } catch (const std::exception& e) {
        thrown = kindOf(e) + ": " + e.what();
    }
    // The message text is part of the row, so rewording it changes the table. It has to stay on
    // one line, since readTable takes one row from each line of the file.
    t.literal(name + "/throws", thrown);
    // This collects whatever has been logged since the last drain. Callers drain the trail before
    // a refusal, so that lines of earlier steps are not counted as part of it.
    logs(t, name);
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
    // The list includes 0 and -1 as well as ordinary values, so the rows also fix what the three
    // parameterised windows return at and below zero.
    const std::vector<float> params = {0.0f, 0.25f, 1.0f, 2.5f, 8.6f, -1.0f};
    // Takes ownership of the array a window function returns: the values are hashed first and then
    // released with std::free. A null result becomes a row with count 0, and freeing null does
    // nothing, so a window that cannot be made still has its row.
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
                // A null parameter pointer selects the function's own default, which gets a
                // separate row from the explicit values below.
                take(std::string("window/") + name + suffix + "/default", make(length, periodic, nullptr), length);
                for (float p : params) {
                    take(std::string("window/") + name + suffix + "/" + str(p), make(length, periodic, &p), length);
                }
            }
        }
        // Kind 14 lies one past the last kind that windowClass generates and is the one it lists
        // among the refusals. Here it goes through the plain function, so the row fixes what that
        // returns for an unknown kind.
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
        // Without the object no row of this size can be computed, so the run stops with status 2
        // and does not go on to report a long list of missing names.
        if (fftObj_new(&f, e) != SPEECH_DSP_OK) {
            std::fprintf(stderr, "golden: cannot create a 2^%d FFT\n", e);
            std::exit(2);
        }
        for (bool nonFinite : {false, true}) {
            const std::string tag = "/" + std::to_string(n) + (nonFinite ? "/non-finite" : "");
            // x and y use separate seed ranges, 101 to 116 and 201 to 216, so the two parts are
            // never the same data. An engine that swapped or mixed them would change the hashes.
            const Floats x = nonFinite ? wild(n, 100 + e) : noise(n, 100 + e);
            const Floats y = nonFinite ? wild(n, 200 + e) : noise(n, 200 + e);
            Floats re(n), im(n);
            // The lambda refers to re and im and hashes what they hold at that moment. It has to
            // run straight after each transform, because the next one writes into the same two
            // arrays.
            const auto both = [&](const std::string& name) {
                t.add(name + tag + "/re", re);
                t.add(name + tag + "/im", im);
            };
            fftObj_fft(f, x.data(), y.data(), re.data(), im.data());
            both("fft/complex");
            // A null part stands for zeros, so the same engine is run with real input here and
            // with imaginary input below. These cases have rows of their own because they may take
            // another route through the engine than two full arrays.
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
                // The inverse gets a fresh copy of y in each pass. Whatever the call does to its
                // input array, the second pass starts from the same values as the first.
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
        // A real signal of n points has n / 2 + 1 independent bins. Integer division covers odd
        // lengths too: 400 gives 201, 7 gives 4 and 1 gives 1.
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
            // pairs holds a real and an imaginary value for each bin, so it needs 402 floats for
            // 400 points.
            Floats binRe(bins), binIm(bins), pairs(2 * bins), back(n);
            fftAnyObj_rfft(f, x.data(), binRe.data(), binIm.data());
            t.add("any/rfft" + tag + "/re", binRe);
            t.add("any/rfft" + tag + "/im", binIm);
            fftAnyObj_rfftInterleaved(f, y.data(), pairs.data());
            t.add("any/rfft-interleaved" + tag, pairs);
            // The noise serves as an arbitrary half spectrum. Its imaginary part at bin 0 need not
            // be zero, as it would be for the spectrum of a real signal, so the row also fixes how
            // the inverse handles such input. x and y hold n values, which is at least the number
            // of bins.
            fftAnyObj_irfft(f, x.data(), y.data(), back.data());
            t.add("any/irfft" + tag, back);
            // The input is the output of the interleaved forward call above, so this row depends
            // on that one: a change in the forward transform can show up in both.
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

// Asks the engine for the frame count first and sizes both arrays from it, with n values for each
// frame. n has to be the FFT length of s, or the engine would write past the arrays. A count of 0
// leaves both arrays empty, and their rows then have count 0.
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
    // The settings go in by address, but the addresses are those of this function's parameters and
    // hold just during the call. A failure ends the program, so callers use the result without a
    // null test and must free it themselves.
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
        // With 512-point frames, a hop of 160 overlaps neighbours by 352 samples, 512 puts them
        // side by side and 700 leaves 188 samples between them uncovered. The synthesis below is
        // thus also run on frames that do not cover the signal.
        for (int slide : {0, 160, 512, 700}) {
            for (bool nonFinite : {false, true}) {
                const std::string tag = "/window" + std::to_string(kind) + "/hop" + std::to_string(slide) +
                                        (nonFinite ? "/non-finite" : "");
                // A new object for each case keeps settings and carried state from leaking into
                // the next one, so a row does not depend on the order of the loops.
                StftObject* s = newStft(exponent, kind, slide, 0);
                const Frames frames = analyse(s, nonFinite ? wild(4000, 7) : signal, n);
                t.add("stft/plain" + tag + "/re", frames.re);
                t.add("stft/plain" + tag + "/im", frames.im);
                for (int method : {0, 1}) {
                    // The output length follows from the number of frames and not from the 4000
                    // input samples, because samples outside the frames cannot be rebuilt. Both
                    // methods start from the same frames and a zeroed buffer.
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
        // One object lives through the five pieces, because the state carried between calls is
        // what this part pins. Making a new one for each piece would test just separate signals.
        StftObject* s = newStft(exponent, 1, slide, 1);
        size_t at = 0;
        int piece = 0;
        // The lengths add up to 4000, the whole signal. The pieces of 100 and 3 samples are
        // shorter than a 512-point frame, so carried samples matter there.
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
            // The two values differ, so an engine that mixed them up would give another hash where
            // both are used.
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
    // The array stays alive until after stftObj_free, so it does not matter whether the object
    // copies the window or keeps the pointer.
    Floats own = noise(static_cast<size_t>(n), 11);
    stftObj_useWindowDataArr(s, own.data());
    const Frames frames = analyse(s, shortSignal, n);
    t.add("stft/own-window/re", frames.re);
    t.add("stft/own-window/im", frames.im);
    // The synthesis runs on the same object while the caller's window is still set, and on the
    // frames just computed with it.
    Floats back(static_cast<size_t>(stftObj_calDataLength(s, frames.count)), 0.0f);
    stftObj_istft(s, frames.re.data(), frames.im.data(), frames.count, 0, back.data());
    t.add("istft/own-window", back);
    stftObj_free(s);
}

// ---- resampler ---------------------------------------------------------------------

Floats run(ResampleObject* r, const Floats& x) {
    // Asks for the output length just before the call and sizes the buffer to it. In continuous
    // mode the object carries state from one call to the next, so calls on one object have to be
    // made in signal order.
    Floats out(static_cast<size_t>(resampleObj_calDataLength(r, static_cast<int>(x.size()))), 0.0f);
    resampleObj_resample(r, x.data(), static_cast<int>(x.size()), out.data());
    return out;
}

void resampler(Table& t) {
    const Floats signal = noise(3000, 21);
    const Floats hostile = wild(3000, 21);
    // The pairs reduce to simple and awkward ratios, up and down: 2:1, 1:2, 441:160, 160:147 and
    // 441:320.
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
        // Null settings select the engine's defaults, so a change of a default shows up in these
        // rows even if the filters themselves stay the same.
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
        // The lengths add up to the 3000 samples of the signal. The same object takes the pieces
        // in order, and the piece number in the name ties each row to its place in the stream.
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
    // Blocks long enough for whole spans of phase groups on every path (at
    // 16 lanes a span is 16 whole phase periods of outputs), and the same
    // signals as a stream in 10 ms pieces, which run the consecutive lanes.
    const Floats longSignal = noise(48000, 23);
    const std::pair<int, int> longRates[] = {{44100, 16000}, {16000, 44100}, {48000, 16000}, {8000, 16000}};
    for (const auto& [from, to] : longRates) {
        ResampleObject* r = nullptr;
        resampleObj_new(&r, nullptr, nullptr, nullptr);
        resampleObj_setSamplate(r, from, to);
        const std::string name = "resample/long/" + std::to_string(from) + "-" + std::to_string(to);
        t.add(name, run(r, longSignal));
        Floats streamed;
        // The stream begins after the one-shot run on the same object, so the row also depends on
        // beginStream leaving nothing of that run behind.
        resampleObj_beginStream(r);
        // One hundredth of the source rate is 10 ms: 441 samples at 44100. 48000 samples then make
        // 108 full pieces and a last one of 372, which std::min below cuts to what is left.
        const auto piece = static_cast<size_t>(from / 100);
        for (size_t at = 0; at < longSignal.size(); at += piece) {
            const size_t length = std::min(piece, longSignal.size() - at);
            // The length is asked for again before each piece, because the number of outputs that
            // a piece completes can change from one piece to the next as the stream moves on.
            Floats out(static_cast<size_t>(resampleObj_processLength(r, static_cast<int64_t>(length))));
            resampleObj_process(r, longSignal.data() + at, static_cast<int64_t>(length), out.data());
            streamed.insert(streamed.end(), out.begin(), out.end());
        }
        // The flush brings out the tail still held back after the last piece. Its length is asked
        // for after that piece and before the flush, when it describes what is left. Without it
        // the stream row would lack the end of the signal.
        Floats last(static_cast<size_t>(resampleObj_flushLength(r)));
        resampleObj_flush(r, last.data());
        streamed.insert(streamed.end(), last.begin(), last.end());
        t.add(name + "/stream", streamed);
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
            // The cut-off is left out of the name, as the zero crossings and table bits already
            // tell the two settings apart. A third setting that shared both would collide in the
            // table and stop the run.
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
    // The last set asks for 26 coefficients of 26 filters, the highest number allowed: mfccClass
    // lists 27 of 26 as refused. Its hop of 512 equals the 2^9 frame, so frames lie side by side.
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
        // The lines of construction are drained under their own name, so that the rows of compute
        // below count what compute logs and nothing else.
        logs(t, name + "/create");
        t.add(name + "/filter-bank", m.melFilterBank());
        t.add(name, m.compute(signal));
        logs(t, name);
        // The same object takes the clean signal first and the non-finite one second, and the
        // trail is drained between them. Turning the two around could change rows if the object
        // kept anything from a call.
        t.add(name + "/non-finite", m.compute(hostile));
        logs(t, name + "/non-finite");
    }
}

void directDct(Table& t) {
    for (size_t length : {1u, 2u, 3u, 13u, 40u, 100u, 257u}) {
        for (bool nonFinite : {false, true}) {
            // Short inputs get the finite case alone. In a vector of one element the nine specials
            // would all land on index 0 and just the last, -0.0, would remain.
            if (nonFinite && length < 16) {
                continue;
            }
            const Floats x = nonFinite ? wild(length, 41 + length) : noise(length, 41 + length);
            // The second count is capped by the length, because more outputs than inputs are
            // refused (see dctFunctions): length 3 gives 3 outputs, and length 40 gives 5.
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

void fftClass(Table& t, const Floats& signal) {
    speech::dsp::FFT fft(9);
    logs(t, "class/fft/create");
    t.literal("class/fft/size", std::to_string(fft.size()));
    // x and y are two neighbouring blocks of 512 = 2^9 samples, so the signal handed in must hold
    // at least 1024.
    const Floats x(signal.begin(), signal.begin() + 512);
    const Floats y(signal.begin() + 512, signal.begin() + 1024);
    const auto forward = fft.forward(x, y);
    t.add("class/fft/forward/re", forward.first);
    t.add("class/fft/forward/im", forward.second);
    logs(t, "class/fft/forward");
    // An empty imaginary part is accepted as real input by forward. The inverse treats the same
    // argument as a refusal, which has its own row further down.
    const auto real = fft.forward(x, {});
    t.add("class/fft/forward-real/re", real.first);
    t.add("class/fft/forward-real/im", real.second);
    logs(t, "class/fft/forward-real");
    const auto inverse = fft.inverse(x, y);
    t.add("class/fft/inverse/re", inverse.first);
    t.add("class/fft/inverse/im", inverse.second);
    logs(t, "class/fft/inverse");
    for (bool isNorm : {false, true}) {
        const std::string norm = isNorm ? "norm" : "plain";
        t.add("class/fft/dct/" + norm, fft.dct(x, isNorm));
        logs(t, "class/fft/dct/" + norm);
        t.add("class/fft/idct/" + norm, fft.idct(y, isNorm));
        logs(t, "class/fft/idct/" + norm);
    }

    const Floats three(3, 1.0f), five(5, 1.0f);
    refusal(t, "class/fft/refused/exponent0", [] { speech::dsp::FFT f(0); });
    refusal(t, "class/fft/refused/exponent31", [] { speech::dsp::FFT f(31); });
    // Each lambda breaks one condition and keeps the rest valid, so the message in the row comes
    // from the check it is named after. Both 3 and 5 differ from the size of 512.
    refusal(t, "class/fft/refused/forward-imag-length", [&] { fft.forward(x, five); });
    refusal(t, "class/fft/refused/forward-real-length", [&] { fft.forward(three, {}); });
    refusal(t, "class/fft/refused/inverse-without-imag", [&] { fft.inverse(x, {}); });
    refusal(t, "class/fft/refused/inverse-imag-length", [&] { fft.inverse(x, three); });
    refusal(t, "class/fft/refused/dct-length", [&] { fft.dct(five, true); });
    refusal(t, "class/fft/refused/idct-length", [&] { fft.idct({}, false); });
}

void stftClass(Table& t, const Floats& signal) {
    using speech::dsp::STFT;
    STFT stft(9, WindowType::hamming, 200);
    logs(t, "class/stft/create");
    const auto spectrogram = stft.stft(signal);
    t.add("class/stft/re", spectrogram.first);
    t.add("class/stft/im", spectrogram.second);
    logs(t, "class/stft");
    const int frames = static_cast<int>(spectrogram.first.size());
    t.literal("class/stft/lengths", std::to_string(stft.fftLength()) + " " + std::to_string(stft.slideLength()) +
                                        " " + std::to_string(stft.calTimeLength(5000)) + " " +
                                        std::to_string(stft.calDataLength(frames)));
    // istftInto reads the frames as one block, row after row, so the vectors of rows are joined
    // here. The vector form and this form get the same values, and their rows can be compared with
    // each other.
    Floats re, im;
    for (const auto& row : spectrogram.first) re.insert(re.end(), row.begin(), row.end());
    for (const auto& row : spectrogram.second) im.insert(im.end(), row.begin(), row.end());
    for (int method : {0, 1}) {
        t.add("class/istft/method" + std::to_string(method),
              stft.istft(spectrogram.first, spectrogram.second, method));
        logs(t, "class/istft/method" + std::to_string(method));
        // The buffer is sized by calDataLength for the same number of frames that is passed on.
        // istftInto gets a bare pointer and is given no size to check against.
        Floats into(static_cast<size_t>(stft.calDataLength(frames)), 0.0f);
        stft.istftInto(re.data(), im.data(), frames, method, into.data());
        t.add("class/istft-into/method" + std::to_string(method), into);
        logs(t, "class/istft-into/method" + std::to_string(method));
    }

    // Blocks of a few frames, from a vector and from a pointer.
    const auto blocks = [&](STFT& s, const std::string& name, const Floats& x, bool fromPointer) {
        Floats blockRe, blockIm;
        std::string sizes;
        // Copies each block while the visit lasts, since the pointers are not assumed to stay
        // valid afterwards. A block holds count frames of fftLength values. Joined, the blocks
        // have the layout of the whole spectrogram, so their hashes can be compared with those of
        // the plain rows. The counts are kept as text: blocks of 4, 4 and 1 frames read "4 4 1".
        const auto visit = [&](int count, const float* r, const float* i) {
            const size_t values = static_cast<size_t>(count) * static_cast<size_t>(s.fftLength());
            blockRe.insert(blockRe.end(), r, r + values);
            blockIm.insert(blockIm.end(), i, i + values);
            sizes += (sizes.empty() ? "" : " ") + std::to_string(count);
        };
        if (fromPointer) {
            s.stftBlocks(x.data(), x.size(), 4, visit);
        } else {
            s.stftBlocks(x, 4, visit);
        }
        t.add(name + "/re", blockRe);
        t.add(name + "/im", blockIm);
        t.literal(name + "/sizes", sizes);
        logs(t, name);
    };
    blocks(stft, "class/stft/blocks", signal, false);
    blocks(stft, "class/stft/blocks-pointer", signal, true);

    STFT defaultHop(8, WindowType::hann, 0);
    logs(t, "class/stft/default-hop/create");
    t.literal("class/stft/default-hop/slide", std::to_string(defaultHop.slideLength()));
    // 100 samples do not fill one 256-point frame. The number of frames and the log lines are
    // pinned, not the values.
    const auto shortSignal = defaultHop.stft(Floats(signal.begin(), signal.begin() + 100));
    t.literal("class/stft/short-input/frames", std::to_string(shortSignal.first.size()));
    logs(t, "class/stft/short-input");

    // Padding, every position and mode, whole and in blocks.
    const Floats padded(signal.begin(), signal.begin() + 1500);
    for (int position = 0; position <= 2; ++position) {
        for (int mode = 0; mode <= 2; ++mode) {
            const std::string name =
                "class/stft/padding/position" + std::to_string(position) + "/mode" + std::to_string(mode);
            // A new object for each position and mode, so no padding setting survives from the
            // previous combination. The whole transform and the blocks below then share one
            // object.
            STFT s(9, WindowType::hann, 128);
            s.setPadding(position, mode, 0.25f, -0.5f);
            logs(t, name + "/create");
            const auto spectra = s.stft(padded);
            t.add(name + "/re", spectra.first);
            t.add(name + "/im", spectra.second);
            logs(t, name);
            blocks(s, name + "/blocks", padded, true);
        }
    }

    refusal(t, "class/stft/refused/exponent0", [] { STFT s(0, WindowType::hann, 0); });
    refusal(t, "class/stft/refused/exponent31", [] { STFT s(31, WindowType::hann, 0); });
    // Positions and modes run from 0 to 2 above, so 3 and -1 test just outside either end. The
    // refusals use defaultHop, which is not used for other rows afterwards.
    refusal(t, "class/stft/refused/padding-position", [&] { defaultHop.setPadding(3, 0, 0.0f, 0.0f); });
    refusal(t, "class/stft/refused/padding-mode", [&] { defaultHop.setPadding(0, -1, 0.0f, 0.0f); });
    refusal(t, "class/stft/refused/istft-empty", [&] { stft.istft({}, {}, 0); });
    // The real part has all its frames and the imaginary part just the first. The case needs the
    // signal to be long enough for more than one frame.
    refusal(t, "class/stft/refused/istft-unequal-frames",
            [&] { stft.istft(spectrogram.first, {spectrogram.second[0]}, 0); });
    refusal(t, "class/stft/refused/istft-frame-length",
            [&] { stft.istft({Floats(511, 0.0f)}, {Floats(512, 0.0f)}, 1); });
    // At a hop of 200, INT_MAX frames would need about 4.3e11 samples, far more than an int can
    // hold.
    refusal(t, "class/stft/refused/data-length-overflow", [&] { stft.calDataLength(INT_MAX); });
}

void resampleClass(Table& t, const Floats& signal) {
    using speech::dsp::Resample;
    Resample preset(48000, 16000);
    logs(t, "class/resample/preset/48000-16000/create");
    t.add("class/resample/preset/48000-16000", preset.resample(signal));
    logs(t, "class/resample/preset/48000-16000");
    // Sized before the call from outputLength, because resampleInto writes through a bare pointer.
    Floats into(preset.outputLength(signal.size()), 0.0f);
    // The call that fills the buffer sits inside this row's text, so it has to stay ahead of the
    // row that hashes the buffer. The text pairs the promised length with the count returned,
    // which pins both.
    t.literal("class/resample/preset/48000-16000/into/count",
              std::to_string(into.size()) + " " +
                  std::to_string(preset.resampleInto(signal.data(), signal.size(), into.data())));
    t.add("class/resample/preset/48000-16000/into", into);
    logs(t, "class/resample/preset/48000-16000/into");
    // The new ratio replaces the one from the constructor, so rows of this object after this point
    // no longer describe 48000 to 16000.
    preset.setSampleRateRatio(0.37f);
    t.add("class/resample/preset/ratio0.37", preset.resample(signal));
    logs(t, "class/resample/preset/ratio0.37");

    Resample custom(16000, 22050, 24, 7, WindowType::blackman, 0.0f, 0.9f, true, false);
    logs(t, "class/resample/custom/16000-22050/create");
    t.add("class/resample/custom/16000-22050", custom.resample(signal));
    logs(t, "class/resample/custom/16000-22050");

    // Continuous mode uses whole multiples of the reduced source factor (441).
    Resample continuous(44100, 16000);
    continuous.enableContinuous(true);
    logs(t, "class/resample/continuous/create");
    // Each piece starts again at sample 0, but the object is the same one, so a row depends on the
    // pieces before it. 441 and 2205 are one and five times the factor; 1000 lies 118 past 882.
    for (size_t length : {441u, 1000u, 2205u}) {
        const std::string name = "class/resample/continuous/" + std::to_string(length);
        t.add(name, continuous.resample(Floats(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(length))));
        logs(t, name);
    }

    Resample same(16000, 16000);
    logs(t, "class/resample/identity/create");
    t.add("class/resample/identity", same.resample(signal));
    logs(t, "class/resample/identity");
    // The three settings are applied to an object whose two rates are equal, and the input is then
    // resampled outside refusal. None of these calls may therefore throw; an exception would end
    // the run.
    same.setSampleRateRatio(0.5f);
    same.enableContinuous(true);
    same.reset();
    t.add("class/resample/identity/after-settings", same.resample(Floats(signal.begin(), signal.begin() + 10)));
    logs(t, "class/resample/identity/after-settings");

    Resample up(16000, 48000);
    up.enableContinuous(true);
    logs(t, "class/resample/up/create");
    // The empty input comes before the single sample below, on the same object in continuous mode.
    // The first has to return normally, the second is expected to be refused.
    t.add("class/resample/up/empty", up.resample({}));
    logs(t, "class/resample/up/empty");
    refusal(t, "class/resample/refused/no-output", [&] { up.resample({0.5f}); });
    refusal(t, "class/resample/refused/source-rate", [] { Resample r(0, 8000); });
    refusal(t, "class/resample/refused/target-rate", [] { Resample r(16000, -8000); });
    refusal(t, "class/resample/refused/custom-rate",
            [] { Resample r(-5, 8000, 64, 9, WindowType::hann, 0.0f, 0.945f, false, false); });
    refusal(t, "class/resample/refused/ratio-resolution", [] { Resample r(1000000, 1000); });
    refusal(t, "class/resample/refused/window-kind", [] {
        Resample r(16000, 8000, 64, 9, static_cast<WindowType>(14), 0.0f, 0.945f, false, false);
    });
    Resample tiny(16000, 8000);
    // The ratio is the same 0.001 that the constructor refuses above as 1000000 to 1000. The
    // setter is called outside refusal and so must accept it; the row below holds what the later
    // resample call does with it.
    tiny.setSampleRateRatio(0.001f);
    logs(t, "class/resample/tiny-ratio/create");
    refusal(t, "class/resample/refused/set-ratio-resolution", [&] { tiny.resample(signal); });
    Resample released(16000, 8000);
    // After reset the object can still be asked for a length, which is called unprotected here.
    // The three calls below that would use or change the resampler are recorded as refusals.
    released.reset();
    t.literal("class/resample/released/output-length", std::to_string(released.outputLength(100)));
    logs(t, "class/resample/released");
    refusal(t, "class/resample/refused/released-resample", [&] { released.resample(signal); });
    refusal(t, "class/resample/refused/released-ratio", [&] { released.setSampleRateRatio(0.5f); });
    refusal(t, "class/resample/refused/released-continuous", [&] { released.enableContinuous(true); });
}

void resampleStreamClass(Table& t, const Floats& signal) {
    using speech::dsp::ResampleStream;
    // Pieces of uneven length, an empty one among them, then the flush.
    const auto run = [&](ResampleStream& s, const std::string& name) {
        t.literal(name + "/latency", std::to_string(s.latency()));
        Floats out;
        size_t at = 0;
        std::string lengths;
        // The first piece of one sample and the empty one may produce no output, and the long
        // piece follows directly on the empty one. The pieces add up to 3000, which the signal
        // must hold.
        for (size_t length : {1u, 500u, 0u, 1999u, 500u}) {
            lengths += (lengths.empty() ? "" : " ") + std::to_string(s.processLength(length));
            const Floats piece = s.process(signal.data() + at, length);
            out.insert(out.end(), piece.begin(), piece.end());
            at += length;
        }
        lengths += " " + std::to_string(s.flushLength());
        t.literal(name + "/lengths", lengths);
        t.add(name, out);
        t.add(name + "/flush", s.flush());
        logs(t, name);
    };
    const std::pair<int, int> rates[] = {{44100, 16000}, {16000, 48000}};
    for (int quality : {0, 1, 2}) {
        for (bool scale : {false, true}) {
            for (const auto& [from, to] : rates) {
                ResampleStream s(from, to, quality, scale);
                const std::string name = "class/resample-stream/preset" + std::to_string(quality) + "/scale" +
                                         std::to_string(scale ? 1 : 0) + "/" + std::to_string(from) + "-" +
                                         std::to_string(to);
                logs(t, name + "/create");
                run(s, name);
            }
        }
    }
    ResampleStream plain(16000, 22050);
    logs(t, "class/resample-stream/default/create");
    run(plain, "class/resample-stream/default");
    // The flush at the end of run closed the stream, so it has to be restarted before it takes
    // samples again. A full restart shows as rows equal to those of the first run.
    plain.restart();
    run(plain, "class/resample-stream/default/restarted");
    ResampleStream custom(22050, 16000, 24, 7, WindowType::blackman, 0.0f, 0.9f, true);
    logs(t, "class/resample-stream/custom/create");
    run(custom, "class/resample-stream/custom");
    ResampleStream same(16000, 16000);
    logs(t, "class/resample-stream/identity/create");
    run(same, "class/resample-stream/identity");

    // Into caller storage.
    ResampleStream into(44100, 16000);
    logs(t, "class/resample-stream/into/create");
    Floats out(into.processLength(3000), 0.0f);
    const size_t processed = into.process(signal.data(), 3000, out.data());
    // The tail's length is known only once the samples have been processed, so the buffer grows
    // here. Growing can move the storage, which is why the write position is computed afterwards
    // from the count already written.
    out.resize(processed + into.flushLength());
    const size_t flushed = into.flush(out.data() + processed);
    t.literal("class/resample-stream/into/count", std::to_string(processed) + " " + std::to_string(flushed));
    t.add("class/resample-stream/into", out);
    logs(t, "class/resample-stream/into");

    refusal(t, "class/resample-stream/refused/process-closed", [&] { into.process(signal); });
    refusal(t, "class/resample-stream/refused/flush-closed", [&] { into.flush(); });
    // Opens the stream again, so that the next case gets to the check for null samples and is not
    // refused for being closed.
    into.restart();
    logs(t, "class/resample-stream/into/restart");
    refusal(t, "class/resample-stream/refused/null-samples", [&] { into.process(nullptr, 10); });
    refusal(t, "class/resample-stream/refused/source-rate", [] { ResampleStream s(0, 8000); });
    refusal(t, "class/resample-stream/refused/ratio-resolution", [] { ResampleStream s(1000000, 1000); });
    refusal(t, "class/resample-stream/refused/window-kind",
            [] { ResampleStream s(16000, 8000, 64, 9, static_cast<WindowType>(14), 0.0f, 0.945f, false); });
}

void mfccClass(Table& t, const Floats& signal) {
    using speech::dsp::MFCC;
    MFCC::Params p;
    p.sample_rate = 16000;
    p.radix2_exp = 9;
    p.slide_length = 160;
    p.num_mel_filters = 26;
    p.num_coefficients = 13;
    MFCC m(p);
    logs(t, "class/mfcc/create");
    const size_t frames = static_cast<size_t>(m.numFrames(signal.size()));
    t.literal("class/mfcc/lengths", std::to_string(frames) + " " + std::to_string(m.fftLength()) + " " +
                                        std::to_string(m.slideLength()));
    // The factors 13 and 26 repeat num_coefficients and num_mel_filters set above and have to
    // change with them, because the calls below write through bare pointers.
    Floats cepstra(frames * 13), energies(frames * 26);
    m.computeInto(signal.data(), signal.size(), cepstra.data());
    t.add("class/mfcc/into", cepstra);
    logs(t, "class/mfcc/into");
    m.logMelInto(signal.data(), signal.size(), energies.data());
    t.add("class/mfcc/log-mel-into", energies);
    logs(t, "class/mfcc/log-mel-into");

    // The FFT size and hop equal those of m, so this object must yield as many frames as
    // m.numFrames gave. That number is passed on below along with the joined spectra; fewer rows
    // here would let the calls read past the end of re and im.
    speech::dsp::STFT stft(9, WindowType::hann, 160);
    const auto spectra = stft.stft(signal);
    Floats re, im;
    for (const auto& row : spectra.first) re.insert(re.end(), row.begin(), row.end());
    for (const auto& row : spectra.second) im.insert(im.end(), row.begin(), row.end());
    logs(t, "class/mfcc/of-spectra/stft");
    // The buffers are reused, as their earlier contents have been hashed by now.
    m.cepstraOfSpectra(re.data(), im.data(), frames, cepstra.data());
    t.add("class/mfcc/of-spectra", cepstra);
    m.logMelOfSpectra(re.data(), im.data(), frames, energies.data());
    t.add("class/mfcc/log-mel-of-spectra", energies);
    logs(t, "class/mfcc/of-spectra");
    t.add("class/mfcc/filter-bank/26/512/16000/300-3400", MFCC::buildMelFilterBank(26, 512, 16000, 300.0f, 3400.0f));
    logs(t, "class/mfcc/filter-bank");

    const auto refused = [&](const std::string& name, int filters, int coefficients, int exponent) {
        // Starts from the settings that work and changes just the three under test. The lambda
        // below takes its copy by value.
        MFCC::Params bad = p;
        bad.num_mel_filters = filters;
        bad.num_coefficients = coefficients;
        bad.radix2_exp = exponent;
        refusal(t, "class/mfcc/refused/" + name, [bad] { MFCC rejected(bad); });
    };
    // One coefficient goes with the single filter, so the number of coefficients does not exceed
    // the number of filters and the row is about the filter count alone.
    refused("one-filter", 1, 1, 9);
    refused("no-coefficients", 26, 0, 9);
    refused("more-coefficients-than-filters", 26, 27, 9);
    refused("exponent0", 26, 13, 0);
}

void windowClass(Table& t) {
    for (std::uint32_t kind = 0; kind <= 13; ++kind) {
        const std::string name = "class/window/" + std::to_string(kind);
        t.add(name, speech::dsp::window::generate(static_cast<WindowType>(kind), 400));
        logs(t, name);
    }
    const float param = 0.3f;
    for (std::uint32_t kind = 0; kind <= 13; ++kind) {
        const auto type = static_cast<WindowType>(kind);
        const bool takesParam = type == WindowType::kaiser || type == WindowType::gauss || type == WindowType::tukey;
        for (bool symmetric : {false, true}) {
            // The cast gives both elements of the list the same type; a bare nullptr next to a
            // pointer would keep the compiler from deducing it.
            for (const float* given : {static_cast<const float*>(nullptr), &param}) {
                // A parameter given to a window that takes none is refused, as the row for hann
                // further down records, so those combinations are left out here.
                if (given != nullptr && !takesParam) continue;
                const std::string name = "class/window-create/" + std::to_string(kind) +
                                         (symmetric ? "/symmetric" : "/analysis") + (given ? "/0.3" : "/default");
                t.add(name, speech::dsp::window::create(type, 64, symmetric, given));
                logs(t, name);
            }
        }
    }
    refusal(t, "class/window/refused/length0", [] { speech::dsp::window::generate(WindowType::hann, 0); });
    refusal(t, "class/window-create/refused/kind14",
            [] { speech::dsp::window::create(static_cast<WindowType>(14), 8, false, nullptr); });
    refusal(t, "class/window-create/refused/param", [&] { speech::dsp::window::create(WindowType::hann, 8, false, &param); });
    refusal(t, "class/window-create/refused/length-negative",
            [] { speech::dsp::window::create(WindowType::hann, -3, true, nullptr); });
}

void dctFunctions(Table& t) {
    const Floats x = noise(40, 61);
    for (int outputs : {-1, 13}) {
        for (bool orthonormal : {true, false}) {
            const std::string name =
                "dct2-into/40/out" + std::to_string(outputs) + (orthonormal ? "/ortho" : "/plain");
            Floats out(40, 0.0f);
            // The transform writes into the full 40 floats before resize runs, since the argument
            // is evaluated first. The returned count then trims the vector, so asking for 13
            // outputs leaves 13 to be hashed.
            out.resize(speech::dsp::dctIIInto(x.data(), x.size(), outputs, orthonormal, out.data()));
            t.add(name, out);
            logs(t, name);
        }
    }
    refusal(t, "dct2/refused/empty", [] { speech::dsp::dctII({}, -1, true); });
    refusal(t, "dct2/refused/outputs0", [&] { speech::dsp::dctII(x, 0, true); });
    refusal(t, "dct2/refused/outputs-beyond-input", [&] { speech::dsp::dctII(x, 41, false); });
    refusal(t, "dct2-into/refused/empty", [] {
        // A valid place for the result, so that the missing input is the one thing to refuse.
        float out = 0.0f;
        speech::dsp::dctIIInto(nullptr, 0, 1, true, &out);
    });
}

void classes(Table& t) {
    // One signal serves all the classes. It has to keep at least 3000 samples for the stream
    // pieces, and changing its length or seed changes most of the rows below.
    const Floats signal = noise(5000, 51);
    fftClass(t, signal);
    stftClass(t, signal);
    resampleClass(t, signal);
    resampleStreamClass(t, signal);
    mfccClass(t, signal);
    windowClass(t);
    dctFunctions(t);
}

// ---- speech front ends: the frontend_* steps and Kaldi's features -------------------

void frontEndSteps(Table& t) {
    // Indexed by the constant itself, so the names have to stand in the order of the
    // FRONTEND_WINDOW_ values. A new kind between them needs its name at the same place, or rows
    // get the wrong label.
    const char* kinds[] = {"hamming", "hanning", "povey", "rectangular", "blackman", "sine"};
    for (int kind = FRONTEND_WINDOW_HAMMING; kind <= FRONTEND_WINDOW_SINE; ++kind) {
        for (int length : {1, 2, 3, 25, 400, 512, 1103}) {
            Floats w(static_cast<size_t>(length));
            // The coefficient is passed for each kind, though the loop below varies it for
            // blackman alone.
            frontend_kaldiWindow(kind, length, 0.42f, w.data());
            t.add(std::string("frontend/window/") + kinds[kind] + "/" + std::to_string(length), w);
        }
    }
    for (float coefficient : {0.0f, 0.16f, 0.5f}) {
        Floats w(400);
        frontend_kaldiWindow(FRONTEND_WINDOW_BLACKMAN, 400, coefficient, w.data());
        t.add("frontend/window/blackman/400/coefficient" + str(coefficient), w);
    }

    struct Banks {
        int bins, paddedLength;
        float rate, low, high;
    };
    // In Kaldi's convention an upper edge of zero or less counts down from half the sample rate:
    // -400 at 16000 means 7600. The last entry is the smallest case, one filter over a 2-point
    // transform.
    const Banks kaldiBanks[] = {{23, 512, 16000.0f, 20.0f, 0.0f},    {40, 512, 16000.0f, 0.0f, 8000.0f},
                                {80, 512, 16000.0f, 20.0f, -400.0f}, {15, 256, 8000.0f, 64.0f, 3800.0f},
                                {64, 1024, 44100.0f, 30.0f, 16000.0f}, {1, 2, 100.0f, 0.0f, 0.0f}};
    for (const Banks& b : kaldiBanks) {
        // The matrix has one row for each filter and one column for each bin up to half the sample
        // rate: 23 filters over 512 points take 23 x 257 = 5911 weights.
        Floats weights(static_cast<size_t>(b.bins) * static_cast<size_t>(b.paddedLength / 2 + 1));
        frontend_kaldiMelBanks(b.bins, b.paddedLength, b.rate, b.low, b.high, weights.data());
        t.add("frontend/kaldi-mel/" + std::to_string(b.bins) + "/" + std::to_string(b.paddedLength) + "/" +
                  str(b.rate) + "/" + str(b.low) + "-" + str(b.high),
              weights);
    }
    const Banks slaneyBanks[] = {{80, 400, 16000.0f, 0.0f, 0.0f},      {128, 400, 16000.0f, 0.0f, 0.0f},
                                 {128, 2048, 22050.0f, 0.0f, 0.0f},    {40, 512, 16000.0f, 300.0f, 7600.0f},
                                 {10, 64, 8000.0f, 1000.0f, 4000.0f},  {1, 2, 100.0f, 0.0f, 0.0f}};
    for (const Banks& b : slaneyBanks) {
        Floats weights(static_cast<size_t>(b.bins) * static_cast<size_t>(b.paddedLength / 2 + 1));
        frontend_slaneyMelBanks(b.bins, b.paddedLength, b.rate, b.low, b.high, weights.data());
        t.add("frontend/slaney-mel/" + std::to_string(b.bins) + "/" + std::to_string(b.paddedLength) + "/" +
                  str(b.rate) + "/" + str(b.low) + "-" + str(b.high),
              weights);
    }
    for (float q : {22.0f, 0.5f, 7.25f}) {
        Floats lifter(40);
        frontend_kaldiLifter(40, q, lifter.data());
        t.add("frontend/lifter/" + str(q), lifter);
    }

    const Floats signal = noise(4003, 61);
    for (float amount : {1.0f, 0.25f}) {
        // Both amounts start from the same samples and the same generator state, so the two rows
        // differ by the amount alone. Sharing the state would make the second row depend on how
        // many numbers the first one drew.
        Floats frame = signal;
        std::uint64_t state = 20261215;
        frontend_dither(frame.data(), static_cast<int>(frame.size()), amount, &state);
        t.add("frontend/dither/" + str(amount), frame);
    }
    Floats steps(signal.begin(), signal.begin() + 400);
    // Both steps work in place and the mean is removed first, as in Kaldi's own order. One row
    // covers the pair, so a change in either step shows there.
    frontend_removeDc(steps.data(), 400);
    frontend_preemphasize(steps.data(), 400, 0.97f);
    t.add("frontend/remove-dc-preemphasize", steps);
}

void kaldiFeatures(Table& t) {
    using Options = speech::dsp::KaldiFeatures::Options;
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // edits a fresh set of defaults, so a changed default shows up in every case that does not
        // override it.
        void (*set)(Options&);
    };
    // Each case departs from Kaldi's fbank defaults (povey window, log power mel energies).
    const Case cases[] = {
        {"fbank", [](Options&) {}},
        {"fbank/hamming", [](Options& o) { o.window = FRONTEND_WINDOW_HAMMING; }},
        {"fbank/hanning", [](Options& o) { o.window = FRONTEND_WINDOW_HANNING; }},
        {"fbank/rectangular", [](Options& o) { o.window = FRONTEND_WINDOW_RECTANGULAR; }},
        {"fbank/blackman", [](Options& o) { o.window = FRONTEND_WINDOW_BLACKMAN; }},
        {"fbank/sine", [](Options& o) { o.window = FRONTEND_WINDOW_SINE; }},
        {"fbank/dither", [](Options& o) { o.dither = 1.0f; }},
        {"fbank/energy", [](Options& o) { o.useEnergy = true; }},
        {"fbank/energy-windowed-floor",
         [](Options& o) {
             // Energy is taken after windowing here and not from the raw frame. The floor applies
             // to that energy.
             o.useEnergy = true;
             o.rawEnergy = false;
             o.energyFloor = 2.5f;
         }},
        {"fbank/no-snip-edges", [](Options& o) { o.snipEdges = false; }},
        {"fbank/no-preemphasis-no-dc",
         [](Options& o) {
             o.preemphasis = 0.0f;
             o.removeDc = false;
         }},
        {"fbank/band",
         [](Options& o) {
             o.numMelBins = 40;
             o.lowFreq = 125.0f;
             o.highFreq = -600.0f;
         }},
        {"fbank/8k-not-rounded",
         [](Options& o) {
             // 200 and 80 samples at 8000 are 25 ms and 10 ms. With rounding off, the frame is not
             // extended to 256 points, so the transform runs on a length that is no power of two.
             o.sampleRate = 8000.0f;
             o.frameLength = 200;
             o.frameShift = 80;
             o.roundToPowerOfTwo = false;
             o.highFreq = 3700.0f;
         }},
        {"spectrum/linear-magnitude",
         [](Options& o) {
             o.useLogFbank = false;
             o.usePower = false;
         }},
        {"spectrum/linear-power", [](Options& o) { o.useLogFbank = false; }},
        {"mfcc", [](Options& o) { o.numCeps = 13; }},
        {"mfcc/energy-dither-no-snip",
         [](Options& o) {
             o.numCeps = 13;
             o.useEnergy = true;
             o.dither = 0.5f;
             o.snipEdges = false;
         }},
        {"mfcc/hamming-no-lifter-band",
         [](Options& o) {
             o.numCeps = 20;
             o.numMelBins = 40;
             o.window = FRONTEND_WINDOW_HAMMING;
             o.cepstralLifter = 0.0f;
             o.lowFreq = 0.0f;
             o.highFreq = 7000.0f;
         }},
    };
    // Speech-like level: Kaldi works on 16-bit sample values.
    Floats signal = noise(6000, 71);
    // 8192 is a power of two, so the scaling is exact and the values lie in [-8192, 8192). The
    // non-finite signal below keeps its unscaled level.
    for (float& v : signal) v *= 8192.0f;
    Floats hostile = wild(6000, 71);
    for (const Case& c : cases) {
        Options o;
        // The options are set before any feature object is built from them, and the finite and the
        // non-finite run share them.
        c.set(o);
        for (bool nonFinite : {false, true}) {
            const Floats& x = nonFinite ? hostile : signal;
            speech::dsp::KaldiFeatures features(o);
            const auto n = static_cast<std::int64_t>(x.size());
            const std::int64_t frames = features.numFrames(n);
            // Each frame takes width values, a number that depends on the options, so it is asked
            // of the object and not worked out here.
            Floats out(static_cast<size_t>(frames) * static_cast<size_t>(features.width()));
            // The random state is restarted for each run, so a case with dither gives the same row
            // wherever it stands in the list.
            std::uint64_t state = 20261215;
            features.computeFrames(x.data(), 0, n, n, 0, frames, &state, out.data());
            t.add(std::string("kaldi/") + c.name + (nonFinite ? "/non-finite" : ""), out);
        }
    }
}

// ---- Whisper's log-mel -------------------------------------------------------------------

void whisper(Table& t) {
    // A symmetric Hann window with one point more than the frame, less its last point, is the
    // periodic window of the frame length. For a frame of 4, the five points 0, 0.5, 1, 0.5, 0
    // become 0, 0.5, 1, 0.5.
    Floats window(FRONTEND_WHISPER_FRAME_LENGTH + 1);
    frontend_kaldiWindow(FRONTEND_WINDOW_HANNING, FRONTEND_WHISPER_FRAME_LENGTH + 1, 0.0f, window.data());
    window.pop_back();
    FftAnyObject* raw = nullptr;
    if (fftAnyObj_new(&raw, FRONTEND_WHISPER_FRAME_LENGTH) != SPEECH_DSP_OK) {
        return;  // the missing names fail the check
    }
    // The guard frees the transform when the function ends. It is made after the check, so it
    // always holds a valid object.
    const std::unique_ptr<FftAnyObject, void (*)(FftAnyObject*)> fft(raw, fftAnyObj_free);
    // Noise whose second half is 2^-20 as loud, so that the clamp at the
    // maximum minus 8 bites; scaled by 2^50 it takes the overflow guard.
    Floats quietTail = noise(16321, 61);
    // An amplitude factor of 2^-20 is 2^-40 in power, about 12 decades down, which is well below
    // the 8 decades that the clamp allows. The quiet half starts at sample 8160.
    for (size_t i = quietTail.size() / 2; i < quietTail.size(); ++i) quietTail[i] *= 0x1.0p-20f;
    Floats loud = quietTail;
    for (float& v : loud) v *= 0x1.0p50f;
    struct Case {
        std::string name;
        const Floats* signal;
        int64_t padding;
    };
    // 150 samples with 251 of padding make 401, so most of what is analysed is padding.
    const Floats shortSignal(quietTail.begin(), quietTail.begin() + 150);
    const Case cases[] = {{"quiet-tail", &quietTail, 0}, {"padded", &quietTail, 480}, {"loud", &loud, 0},
                          {"mostly-padding", &shortSignal, 251}};
    for (int mels : {80, 128}) {
        // One row of weights for each filter, over the bins of a Whisper frame. The filter matrix
        // and the work buffer depend on the number of filters, so both are made anew for 80 and
        // for 128.
        Floats filters(static_cast<size_t>(mels) * FRONTEND_WHISPER_BINS);
        frontend_slaneyMelBanks(mels, FRONTEND_WHISPER_FRAME_LENGTH, 16000.0f, 0.0f, 0.0f, filters.data());
        const std::string prefix = "whisper/" + std::to_string(mels);
        t.add(prefix + "/filters", filters);
        Floats work(frontend_whisperWorkLength(mels));
        for (const Case& c : cases) {
            const auto length = static_cast<int64_t>(c.signal->size());
            // The frame count takes the padding into account, and the buffer must match it, since
            // the call gets no size for its output.
            Floats out(static_cast<size_t>(frontend_whisperFrameCount(length, c.padding)) * static_cast<size_t>(mels));
            const int status = frontend_whisperLogMel(fft.get(), window.data(), filters.data(), mels, c.signal->data(),
                                                      length, c.padding, work.data(), out.data());
            t.add(prefix + "/" + c.name, status == SPEECH_DSP_OK ? out : Floats{});  // a refusal shows as count 0
        }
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
        // Splits at the first space alone, so a name cannot contain one but a value can: "x/log 0
        // lines" gives the name x/log and the value "0 lines". This is what lets log lines and
        // messages stand in the table as they are. A line without a space becomes a name with an
        // empty value.
        const size_t space = line.find(' ');
        rows[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return rows;
}

// Compares in both directions: first each computed row against the table, then each table row
// against the computed ones. The second pass catches an output that has vanished, for instance
// because a section returned early. Mismatches are counted and printed, and the run goes on, so
// one run shows them all.
int check(const Table& t, const char* path, const char* simd) {
    const std::map<std::string, std::string> want = readTable(path);
    int bad = 0;
    for (const auto& [name, value] : t.rows()) {
        // An exact text comparison, so a difference in one bit of one float fails the row. There
        // is no tolerance for rounding.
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
    // Each header line starts with #, which readTable skips. A new line added here needs the same
    // mark, or it would be read as a row and reported as not computed.
    out << "# Hashes (FNV-1a 64 of the float bits, then the count) of engine outputs; written by\n"
           "# speech_dsp_golden --regenerate (scripts/regenerate-golden.sh). Name, hash, float count.\n"
           "# Rows named .../log, .../log/NNN and .../throws hold, as text, the count of log lines, each\n"
           "# line (less its time stamp) and the exception of the call they follow.\n";
    for (const auto& [name, value] : t.rows()) {
        out << name << ' ' << value << '\n';
    }
    // A file that could not be opened leaves the stream in a failed state and the writes above do
    // nothing, so this one test covers opening as well as writing.
    if (!out) {
        std::fprintf(stderr, "golden: cannot write %s\n", path);
        return 2;
    }
    std::printf("golden: wrote %zu outputs to %s\n", t.rows().size(), path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The option counts just with exactly three arguments, and the table path is then argv[2]. In
    // the checking form it is argv[1], which the last line relies on.
    const bool regenerate = argc == 3 && std::strcmp(argv[1], "--regenerate") == 0;
    if (argc != 2 && !regenerate) {
        std::fprintf(stderr, "usage: %s [--regenerate] TABLE\n", argv[0]);
        return 2;
    }
    const int path = simd_processPath();
    // Settles the vector path before any output is computed. A name that is known but cannot run
    // here gives 77, which ctest counts as a skip. An unknown name gives 2, so a misspelt setting
    // is not passed over as a skip.
    if (path < 0) {
        std::printf("golden: %s\n", simd_refusal());
        const char* wanted = std::getenv("SPEECH_DSP_SIMD");
        return simd_pathOfName(wanted) >= 0 ? 77 : 2;
    }
    trail();  // from here on every log record is a row
    Table t;
    // The engines log nothing: each engine section pins its count of lines at 0.
    windows(t);
    logs(t, "window");
    transforms(t);
    logs(t, "fft");
    anyLengthTransforms(t);
    logs(t, "any");
    stft(t);
    logs(t, "stft");
    resampler(t);
    logs(t, "resample");
    // mfcc drains the trail after each of its steps, so the log row that follows directDct holds
    // the lines of directDct.
    mfcc(t);
    directDct(t);
    logs(t, "dct2");
    classes(t);
    frontEndSteps(t);
    kaldiFeatures(t);
    whisper(t);
    // The rows are computed in the same way for both uses, so a table written on one path can be
    // checked on another. The status comes from the last step: 0 for success, 1 for a mismatch, 2
    // for a table that cannot be written.
    return regenerate ? write(t, argv[2]) : check(t, argv[1], simd_pathName(path));
}
