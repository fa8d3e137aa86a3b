/*
 * FFT engine for any length.
 *
 * Every transform reduces to forward complex DFTs: the n-point one for
 * complex input and for real input of odd length, the n/2-point one plus a
 * split step for real input of even length; inverses run the forward
 * transform on swapped real and imaginary parts. A complex DFT runs either
 * mixed-radix passes (radix 4, 2, 3, 5, and any odd prime up to
 * kMaxGenericRadix) or, for a larger prime factor, Bluestein's chirp
 * convolution over a power-of-two plan. Kernels are compiled once per
 * instruction set from engine/fft_any_kernels.inc against the vocabularies
 * of engine/simd/vocabulary.h; an object picks its kernels at creation.
 * The plan depends on the length only, never on the path, so every path runs
 * the same operations and gives the same bits.
 */
#include "engine/exact_math.h"
#include "speech_dsp/engine/fft_any.h"
#include "engine/canonical_nan.h"
#include "speech_dsp/engine/simd/simd.h"
#include "engine/storage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/simd/vocabulary.h"

namespace exact = speech::engine::exact;

namespace {

// Odd primes up to this run as radix passes; a larger prime factor makes the
// transform a Bluestein one. A pass costs about r operations per point.
constexpr unsigned kMaxGenericRadix = 31;
constexpr unsigned kMaxPasses = 32;
constexpr int kMaxLength = 1 << 28;

struct AnySpan {
    float* re;
    float* im;
};

// Bins of a half spectrum: split (re, im) or interleaved (pairs in re, im unused).
struct AnyBins {
    float* re;
    float* im;
};

// One Stockham pass over vector elements.
struct AnyPass {
    unsigned radix;
    size_t len;             // sub-transform length before the pass
    size_t stride;          // len * stride == m
    const float* twiddles;  // per p < len / radix: W_len^(j p), j = 1 .. radix-1, as re, im
    const float* roots;     // odd radix > 5: cos(2 pi t / radix), then sin(...), t < radix
};

// A forward complex DFT of n points run as `lanes` interleaved transforms of
// m = n / lanes points.
struct AnyPlan {
    size_t n;
    size_t lanes;
    size_t m;
    unsigned numPasses;
    AnyPass passes[kMaxPasses];
    const float* laneTwiddles;  // per block of `lanes` bins: W_n^(v k), v = 1 .. lanes-1
};

struct AnyKernelTable;

// A forward complex DFT of `length` points.
struct AnyTransform {
    const AnyKernelTable* kernels;
    size_t length;
    bool bluestein;
    AnyPlan plan;              // of `length` points, or of the Bluestein size M
    const float* chirpRe;      // Bluestein: w_j = e^(-i pi j^2 / length), j < length
    const float* chirpIm;
    const float* filterRe;     // Bluestein: the filter DFT_M(conj w, wrapped) / M
    const float* filterIm;
    AnySpan work;              // Bluestein: M points
    const AnySpan* scratch;    // two spans the passes ping-pong between
};

// What the split step of a real transform of n = 2h points needs.
struct AnySplit {
    size_t half;     // h
    const float* re;  // W_n^k / 2, k <= h/2
    const float* im;
};

struct AnyKernelTable {
    size_t lanes;
    void (*forward)(const AnyTransform&, const float*, const float*, float*, float*, float);
    void (*packEvenOdd)(const float*, AnySpan, size_t);
    void (*splitReal)(const AnySplit&, AnySpan, const AnyBins&);
    void (*splitRealInterleaved)(const AnySplit&, AnySpan, const AnyBins&);
    void (*packHermitian)(const AnySplit&, const AnyBins&, AnySpan);
    void (*packHermitianInterleaved)(const AnySplit&, const AnyBins&, AnySpan);
    void (*unpackSwapped)(AnySpan, float*, size_t);
};

// Scalar, SSE2 and NEON kernels: baseline target. A plan of P lanes runs
// on narrower vectors through WideVocabulary, with the same bits.
namespace base {
#include "engine/fft_any_kernels.inc"

const AnyKernelTable kScalar = anyKernelTable<ScalarVocabulary>();
const AnyKernelTable kScalar4 = anyKernelTable<WideVocabulary<ScalarVocabulary, 4>>();
const AnyKernelTable kScalar8 = anyKernelTable<WideVocabulary<ScalarVocabulary, 8>>();
#if SPEECH_DSP_HAS_X86
const AnyKernelTable kSse2 = anyKernelTable<Sse2Vocabulary>();
const AnyKernelTable kSse2x8 = anyKernelTable<WideVocabulary<Sse2Vocabulary, 8>>();
#endif
#if SPEECH_DSP_HAS_NEON
const AnyKernelTable kNeon = anyKernelTable<NeonVocabulary>();
const AnyKernelTable kNeon8 = anyKernelTable<WideVocabulary<NeonVocabulary, 8>>();
#endif
}  // namespace base

}  // namespace

#if SPEECH_DSP_HAS_X86
SPEECH_DSP_TARGET_AVX2_BEGIN

namespace {
namespace avx2 {

#include "engine/fft_any_kernels.inc"

const AnyKernelTable kAvx2 = anyKernelTable<Avx2Vocabulary>();
// Four-lane kernels in VEX encoding for plans of 4 lanes: the same
// operations as the SSE2 path, with fewer register copies.
const AnyKernelTable kSse2Vex = anyKernelTable<Sse2Vocabulary>();

}  // namespace avx2
}  // namespace

SPEECH_DSP_TARGET_AVX2_END
#endif  // SPEECH_DSP_HAS_X86

struct FftAnyObject {
    size_t length;
    const char* pathName;                // the path asked for at creation
    const AnyKernelTable* realKernels;   // split and pack steps
    AnyTransform full;                   // length points
    AnyTransform half;                   // length / 2 points (even lengths)
    AnySplit split;
    AnySpan io;                          // packed real signals and spectra
    AnySpan scratch[2];
};

namespace {

// ---- path selection ----------------------------------------------------------

// The kernels one path runs: per plan lane count (1, 4, 8), and for the
// split and pack steps of real transforms (any width gives the same bits:
// their vector and scalar loops run the same operations per bin). The
// any-length kernels stop at 8 lanes, so the AVX-512F path runs AVX2 ones.
struct PathKernels {
    int path;
    const AnyKernelTable* lanes1;
    const AnyKernelTable* lanes4;
    const AnyKernelTable* lanes8;
    const AnyKernelTable* real;
};

const PathKernels kScalarPath{SPEECH_DSP_SIMD_SCALAR, &base::kScalar, &base::kScalar4, &base::kScalar8,
                              &base::kScalar};
#if SPEECH_DSP_HAS_X86
const PathKernels kSse2Path{SPEECH_DSP_SIMD_SSE2, &base::kScalar, &base::kSse2, &base::kSse2x8, &base::kSse2};
const PathKernels kAvx2Path{SPEECH_DSP_SIMD_AVX2, &base::kScalar, &avx2::kSse2Vex, &avx2::kAvx2, &avx2::kAvx2};
const PathKernels kAvx512Path{SPEECH_DSP_SIMD_AVX512, &base::kScalar, &avx2::kSse2Vex, &avx2::kAvx2,
                              &avx2::kAvx2};
#endif
#if SPEECH_DSP_HAS_NEON
const PathKernels kNeonPath{SPEECH_DSP_SIMD_NEON, &base::kScalar, &base::kNeon, &base::kNeon8, &base::kNeon};
#endif

// The kernels of a path this CPU runs, or NULL for an unknown, refused or
// unsupported path.
const PathKernels* pathKernels(int path) {
    if (path < 0 || simd_pathSupported(path) == 0) {
        return nullptr;
    }
    switch (path) {
        case SPEECH_DSP_SIMD_SCALAR: return &kScalarPath;
#if SPEECH_DSP_HAS_X86
        case SPEECH_DSP_SIMD_SSE2: return &kSse2Path;
        case SPEECH_DSP_SIMD_AVX2: return &kAvx2Path;
        case SPEECH_DSP_SIMD_AVX512: return &kAvx512Path;
#endif
#if SPEECH_DSP_HAS_NEON
        case SPEECH_DSP_SIMD_NEON: return &kNeonPath;
#endif
        default: return nullptr;
    }
}

// The lane count of the plan of n points, the same on every path so that
// every path runs the same operations: lanes need n divisible by them and at
// least one full block of lanes^2 points.
size_t planLanes(size_t n) {
    if (n % 8 == 0 && n >= 64) {
        return 8;
    }
    if (n % 4 == 0 && n >= 16) {
        return 4;
    }
    return 1;
}

const AnyKernelTable* kernelsForLength(const PathKernels* path, size_t n) {
    switch (planLanes(n)) {
        case 8: return path->lanes8;
        case 4: return path->lanes4;
        default: return path->lanes1;
    }
}

// ---- tables --------------------------------------------------------------------

// e^(-2 pi i k / n) in double, from the octant of 8k / n by the symmetries of
// sine and cosine, so quarter turns are exact and mirrored roots agree.
void unitRoot(uint64_t k, uint64_t n, double& re, double& im) {
    k %= n;
    const uint64_t octant = 8 * k / n;
    const uint64_t rest = 8 * k % n;
    const double quarterPi = 0.78539816339744830961566084581988;
    const double phi = quarterPi * static_cast<double>(rest) / static_cast<double>(n);
    const double psi = quarterPi * static_cast<double>(n - rest) / static_cast<double>(n);
    double c = 0.0, s = 0.0;  // of the angle 2 pi k / n
    switch (octant) {
        case 0: c = exact::cos(phi); s = exact::sin(phi); break;
        case 1: c = exact::sin(psi); s = exact::cos(psi); break;
        case 2: c = -exact::sin(phi); s = exact::cos(phi); break;
        case 3: c = -exact::cos(psi); s = exact::sin(psi); break;
        case 4: c = -exact::cos(phi); s = -exact::sin(phi); break;
        case 5: c = -exact::sin(psi); s = -exact::cos(psi); break;
        case 6: c = exact::sin(phi); s = -exact::cos(phi); break;
        default: c = exact::cos(psi); s = -exact::sin(psi); break;
    }
    re = c;
    im = -s;
}

void unitRootFloat(uint64_t k, uint64_t n, float& re, float& im) {
    double r, i;
    unitRoot(k, n, r, i);
    re = static_cast<float>(r);
    im = static_cast<float>(i);
}

constexpr size_t kBlockFloats = 16;  // sub-arrays start on 64-byte boundaries

size_t roundUp(size_t floats) {
    return (floats + kBlockFloats - 1) / kBlockFloats * kBlockFloats;
}

// Hands out consecutive 64-byte aligned pieces of the object's block; with a
// null base it only counts, so sizing and filling share one description.
struct Carver {
    float* base;
    size_t used;

    float* take(size_t floats) {
        float* piece = base != nullptr ? base + used : nullptr;
        used += roundUp(floats);
        return piece;
    }
};

size_t largestPrimeFactor(size_t n) {
    size_t largest = 1;
    for (size_t p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? n : largest;
}

bool needsBluestein(size_t n) {
    return largestPrimeFactor(n) > kMaxGenericRadix;
}

size_t bluesteinSize(size_t n) {
    size_t m = 4;
    while (m < 2 * n - 1) {
        m *= 2;
    }
    return m;
}

// The length the passes of a transform of n points run over.
size_t innerLength(size_t n) {
    return needsBluestein(n) ? bluesteinSize(n) : n;
}

// Radices of m: fours first, odd primes in increasing order, a two last (the
// order that ran fewest instructions at the frame lengths of speech).
unsigned factorize(size_t m, unsigned* radices) {
    unsigned count = 0;
    while (m % 4 == 0) {
        radices[count++] = 4;
        m /= 4;
    }
    const bool two = m % 2 == 0;
    if (two) {
        m /= 2;
    }
    for (size_t p = 3; m > 1; p += 2) {
        while (m % p == 0) {
            radices[count++] = static_cast<unsigned>(p);
            m /= p;
        }
    }
    if (two) {
        radices[count++] = 2;
    }
    return count;
}

// Describes the passes of a plan of n points and takes (and, with a base,
// fills) its tables.
void buildPlan(AnyPlan& plan, size_t n, size_t lanes, Carver& carver) {
    plan.n = n;
    plan.lanes = lanes;
    plan.m = n / lanes;
    unsigned radices[kMaxPasses];
    plan.numPasses = factorize(plan.m, radices);
    size_t len = plan.m;
    size_t stride = 1;
    for (unsigned i = 0; i < plan.numPasses; ++i) {
        AnyPass& pass = plan.passes[i];
        const unsigned r = radices[i];
        pass.radix = r;
        pass.len = len;
        pass.stride = stride;
        float* tw = carver.take(2 * (r - 1) * (len / r));
        if (tw != nullptr) {
            for (size_t p = 0; p < len / r; ++p) {
                for (size_t j = 1; j < r; ++j) {
                    unitRootFloat(j * p, len, tw[2 * (r - 1) * p + 2 * (j - 1)], tw[2 * (r - 1) * p + 2 * (j - 1) + 1]);
                }
            }
        }
        float* roots = nullptr;
        if (r > 5) {
            roots = carver.take(2 * r);
            if (roots != nullptr) {
                for (size_t t = 0; t < r; ++t) {
                    float re, im;
                    unitRootFloat(t, r, re, im);
                    roots[t] = re;       // cos(2 pi t / r)
                    roots[r + t] = -im;  // sin(2 pi t / r)
                }
            }
        }
        pass.twiddles = tw;
        pass.roots = roots;
        len /= r;
        stride *= r;
    }
    const size_t blocks = (plan.m + lanes - 1) / lanes;
    float* block = carver.take(blocks * (lanes - 1) * 2 * lanes);
    plan.laneTwiddles = block;
    if (block != nullptr) {
        for (size_t k = 0; k < blocks * lanes; k += lanes) {
            for (size_t v = 1; v < lanes; ++v, block += 2 * lanes) {
                for (size_t l = 0; l < lanes; ++l) {
                    unitRootFloat(v * (k + l), n, block[l], block[lanes + l]);
                }
            }
        }
    }
}

// In-place radix-2 DFT of m complex doubles (interleaved), m a power of two.
void doubleDft(double* x, size_t m) {
    for (size_t i = 1, j = 0; i < m; ++i) {
        size_t bit = m >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[2 * i], x[2 * j]);
            std::swap(x[2 * i + 1], x[2 * j + 1]);
        }
    }
    for (size_t len = 2; len <= m; len *= 2) {
        for (size_t k = 0; k < len / 2; ++k) {
            double wr, wi;
            unitRoot(k, len, wr, wi);
            for (size_t b = 0; b < m; b += len) {
                double* u = x + 2 * (b + k);
                double* v = x + 2 * (b + k + len / 2);
                const double tr = v[0] * wr - v[1] * wi;
                const double ti = v[0] * wi + v[1] * wr;
                v[0] = u[0] - tr;
                v[1] = u[1] - ti;
                u[0] += tr;
                u[1] += ti;
            }
        }
    }
}

// Fills the Bluestein tables of a transform of n points; `area` is scratch
// of at least 4 M floats (M complex doubles), free at creation time.
void fillBluestein(const AnyTransform& t, float* chirpRe, float* chirpIm, float* filterRe, float* filterIm,
                   double* area) {
    const size_t n = t.length;
    const size_t big = t.plan.n;
    std::memset(area, 0, 2 * big * sizeof(double));
    for (size_t j = 0; j < n; ++j) {
        // w_j = e^(-i pi j^2 / n) = W_2n^(j^2), exact in the index.
        const uint64_t index = (static_cast<uint64_t>(j) * j) % (2 * static_cast<uint64_t>(n));
        double re, im;
        unitRoot(index, 2 * n, re, im);
        chirpRe[j] = static_cast<float>(re);
        chirpIm[j] = static_cast<float>(im);
        // The filter conj(w_j) at j and -j (mod M), divided by M.
        const double scale = 1.0 / static_cast<double>(big);
        area[2 * j] = re * scale;
        area[2 * j + 1] = -im * scale;
        if (j > 0) {
            area[2 * (big - j)] = re * scale;
            area[2 * (big - j) + 1] = -im * scale;
        }
    }
    doubleDft(area, big);
    for (size_t k = 0; k < big; ++k) {
        filterRe[k] = static_cast<float>(area[2 * k]);
        filterIm[k] = static_cast<float>(area[2 * k + 1]);
    }
}

void buildTransform(AnyTransform& t, size_t n, const PathKernels* widest, const AnySpan* scratch, AnySpan work,
                    Carver& carver) {
    t.length = n;
    t.bluestein = needsBluestein(n);
    t.scratch = scratch;
    const size_t inner = innerLength(n);
    t.kernels = kernelsForLength(widest, inner);
    buildPlan(t.plan, inner, t.kernels->lanes, carver);
    t.chirpRe = t.chirpIm = t.filterRe = t.filterIm = nullptr;
    t.work = AnySpan{nullptr, nullptr};
    if (!t.bluestein) {
        return;
    }
    float* chirpRe = carver.take(n);
    float* chirpIm = carver.take(n);
    float* filterRe = carver.take(inner);
    float* filterIm = carver.take(inner);
    t.chirpRe = chirpRe;
    t.chirpIm = chirpIm;
    t.filterRe = filterRe;
    t.filterIm = filterIm;
    t.work = work;
    if (carver.base != nullptr) {
        fillBluestein(t, chirpRe, chirpIm, filterRe, filterIm, reinterpret_cast<double*>(scratch[0].re));
    }
}

// Lays out an object of n points in `carver`: scratch first (so the
// Bluestein tables can use it while they are computed), then the tables.
void layOut(FftAnyObject& obj, size_t n, const PathKernels* widest, Carver& carver) {
    const size_t h = n / 2;
    const bool even = n % 2 == 0;
    size_t inner = innerLength(n);
    size_t bluestein = needsBluestein(n) ? inner : 0;
    if (even && h > 0) {
        const size_t halfInner = innerLength(h);
        inner = halfInner > inner ? halfInner : inner;
        if (needsBluestein(h) && halfInner > bluestein) {
            bluestein = halfInner;
        }
    }
    // Lane passes may read one block of lanes^2 floats past the end.
    const size_t spanFloats = roundUp(inner) + 64;
    float* scratchArea = carver.take(4 * spanFloats);
    obj.scratch[0] = obj.scratch[1] = AnySpan{nullptr, nullptr};
    if (scratchArea != nullptr) {
        obj.scratch[0] = AnySpan{scratchArea, scratchArea + spanFloats};
        obj.scratch[1] = AnySpan{scratchArea + 2 * spanFloats, scratchArea + 3 * spanFloats};
    }
    float* workRe = carver.take(bluestein);
    float* workIm = carver.take(bluestein);
    const size_t ioPoints = even ? h : n;
    float* ioRe = carver.take(ioPoints);
    float* ioIm = carver.take(ioPoints);
    obj.io = AnySpan{ioRe, ioIm};

    buildTransform(obj.full, n, widest, obj.scratch, AnySpan{workRe, workIm}, carver);
    if (even) {
        buildTransform(obj.half, h, widest, obj.scratch, AnySpan{workRe, workIm}, carver);
    } else {
        obj.half = obj.full;
    }
    float* splitRe = carver.take(h / 2 + 1);
    float* splitIm = carver.take(h / 2 + 1);
    obj.split = AnySplit{h, splitRe, splitIm};
    if (splitRe != nullptr) {
        for (size_t k = 0; k <= h / 2; ++k) {
            float re, im;
            unitRootFloat(k, n, re, im);
            splitRe[k] = 0.5f * re;
            splitIm[k] = 0.5f * im;
        }
    }
}

int createObject(FftAnyObject** out, size_t n, const PathKernels* widest) {
    FftAnyObject sizing{};
    Carver counter{nullptr, 0};
    layOut(sizing, n, widest, counter);
    // One block: the object, then its scratch and tables from the first
    // 64-byte boundary after it.
    float* tail = nullptr;
    FftAnyObject* obj =
        speech::engine::storage::zeroedWithFloats<FftAnyObject>(counter.used, kBlockFloats * sizeof(float), &tail);
    if (obj == nullptr) {
        return SPEECH_DSP_ERR_NOMEM;
    }
    Carver carver{tail, 0};
    layOut(*obj, n, widest, carver);
    obj->length = n;
    obj->pathName = simd_pathName(widest->path);
    obj->realKernels = widest->real;
    *out = obj;
    return SPEECH_DSP_OK;
}

void copyFloats(float* dst, const float* src, size_t count) {
    std::memmove(dst, src, count * sizeof(float));
}

// ---- real transforms -----------------------------------------------------------

void forwardReal(FftAnyObject* obj, const float* in, const AnyBins& out, bool interleaved) {
    const size_t n = obj->length;
    const size_t h = n / 2;
    const AnySpan io = obj->io;
    if (n % 2 == 0) {
        obj->realKernels->packEvenOdd(in, io, h);
        obj->half.kernels->forward(obj->half, io.re, io.im, io.re, io.im, 1.0f);
        if (interleaved) {
            obj->realKernels->splitRealInterleaved(obj->split, io, out);
        } else {
            obj->realKernels->splitReal(obj->split, io, out);
        }
        return;
    }
    // Odd lengths: the full complex transform of the signal, its first half kept.
    copyFloats(io.re, in, n);
    std::memset(io.im, 0, n * sizeof(float));
    obj->full.kernels->forward(obj->full, io.re, io.im, io.re, io.im, 1.0f);
    io.im[0] = 0.0f;
    for (size_t k = 0; k <= h; ++k) {
        if (interleaved) {
            out.re[2 * k] = io.re[k];
            out.re[2 * k + 1] = io.im[k];
        } else {
            out.re[k] = io.re[k];
            out.im[k] = io.im[k];
        }
    }
}

void inverseReal(FftAnyObject* obj, const AnyBins& in, float* out, bool interleaved) {
    const size_t n = obj->length;
    const size_t h = n / 2;
    const AnySpan io = obj->io;
    if (n % 2 == 0) {
        if (interleaved) {
            obj->realKernels->packHermitianInterleaved(obj->split, in, io);
        } else {
            obj->realKernels->packHermitian(obj->split, in, io);
        }
        // z = swap(F(swap Z)) / h; even samples are Re z, odd ones Im z.
        obj->half.kernels->forward(obj->half, io.re, io.im, io.re, io.im,
                                   1.0f / static_cast<float>(h));
        obj->realKernels->unpackSwapped(io, out, h);
        return;
    }
    // Odd lengths: the whole Hermitian spectrum, swapped, through the full transform.
    for (size_t k = 0; k <= h; ++k) {
        const float re = interleaved ? in.re[2 * k] : in.re[k];
        const float im = k == 0 ? 0.0f : (interleaved ? in.re[2 * k + 1] : in.im[k]);
        io.im[k] = re;
        io.re[k] = im;
        if (k > 0) {
            io.im[n - k] = re;
            io.re[n - k] = -im;
        }
    }
    obj->full.kernels->forward(obj->full, io.re, io.im, io.re, io.im, 1.0f / static_cast<float>(n));
    copyFloats(out, io.im, n);
}

}  // namespace

namespace {

// Which NaN an operation returns depends on the order of its operands, which
// the compiler may swap in one path and not in another: every NaN result
// leaves as the one canonical NaN, as from every other engine.
void canonicalNaNs(float* first, float* second, std::size_t count) {
    speech::engine::nan::canonicalise(first, count);
    if (second != nullptr) speech::engine::nan::canonicalise(second, count);
}

}  // namespace

extern "C" {

int fftAnyObj_newWithSimdPath(FftAnyObject** fftObj, int length, const char* simdPath) {
    if (fftObj == nullptr || length < 1 || length > kMaxLength) {
        return SPEECH_DSP_ERR_ARG;
    }
    if (simdPath == nullptr && simd_processPath() < 0) {
        return SPEECH_DSP_ERR_SIMD;
    }
    const PathKernels* widest = pathKernels(simdPath == nullptr ? simd_processPath() : simd_pathOfName(simdPath));
    if (widest == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    return createObject(fftObj, static_cast<size_t>(length), widest);
}

int fftAnyObj_new(FftAnyObject** fftObj, int length) {
    return fftAnyObj_newWithSimdPath(fftObj, length, nullptr);
}

int fftAnyObj_getLength(const FftAnyObject* fftObj) {
    return fftObj != nullptr ? static_cast<int>(fftObj->length) : 0;
}

const char* fftAnyObj_getSimdPath(const FftAnyObject* fftObj) {
    return fftObj != nullptr ? fftObj->pathName : nullptr;
}

void fftAnyObj_fft(FftAnyObject* fftObj, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
    if (fftObj == nullptr) {
        return;
    }
    fftObj->full.kernels->forward(fftObj->full, realIn, imagIn, realOut, imagOut, 1.0f);
    canonicalNaNs(realOut, imagOut, fftObj->length);
}

void fftAnyObj_ifft(FftAnyObject* fftObj, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
    if (fftObj == nullptr) {
        return;
    }
    // ifft(x) = swap(F(swap(x))) / n
    const float scale = 1.0f / static_cast<float>(fftObj->length);
    fftObj->full.kernels->forward(fftObj->full, imagIn, realIn, imagOut, realOut, scale);
    canonicalNaNs(realOut, imagOut, fftObj->length);
}

void fftAnyObj_rfft(FftAnyObject* fftObj, const float* in, float* realOut, float* imagOut) {
    if (fftObj == nullptr) {
        return;
    }
    forwardReal(fftObj, in, AnyBins{realOut, imagOut}, false);
    canonicalNaNs(realOut, imagOut, fftObj->length / 2 + 1);
}

void fftAnyObj_rfftInterleaved(FftAnyObject* fftObj, const float* in, float* out) {
    if (fftObj == nullptr) {
        return;
    }
    forwardReal(fftObj, in, AnyBins{out, nullptr}, true);
    canonicalNaNs(out, nullptr, 2 * (fftObj->length / 2 + 1));
}

void fftAnyObj_irfft(FftAnyObject* fftObj, const float* realIn, const float* imagIn, float* out) {
    if (fftObj == nullptr) {
        return;
    }
    inverseReal(fftObj, AnyBins{const_cast<float*>(realIn), const_cast<float*>(imagIn)}, out, false);
    canonicalNaNs(out, nullptr, fftObj->length);
}

void fftAnyObj_irfftInterleaved(FftAnyObject* fftObj, const float* in, float* out) {
    if (fftObj == nullptr) {
        return;
    }
    inverseReal(fftObj, AnyBins{const_cast<float*>(in), nullptr}, out, true);
    canonicalNaNs(out, nullptr, fftObj->length);
}

void fftAnyObj_free(FftAnyObject* fftObj) {
    std::free(fftObj);
}

}  // extern "C"
