// STFT engine. Frame counts and buffer sizes are formed in 64 bits: a padded
// or concatenated signal, or an overlap-add output, can outgrow an int even
// when every argument fits one. Every storage request is checked; a call
// that cannot get its storage changes nothing but the status.
#include "speech_dsp/engine/stft.h"
#include "speech_dsp/engine/simd/simd.h"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/canonical_nan.h"
#include "engine/exact_math.h"
#include "engine/overlap_add.h"
#include "engine/padding.h"
#include "speech_dsp/engine/fft.h"
#include "engine/storage.h"
#include "speech_dsp/engine/window.h"

struct StftObject {
    FftObject* mainFft;
    FftObject** workerFfts;
    int windowType;
    float* windowDataArr;
    int fftLength;
    int slideLength;
    int continueEnabled;
    int paddingEnabled;
    int paddingPosition;
    int paddingMode;
    float paddingValue1;
    float paddingValue2;
    float* tailDataArr;
    int tailLength;
    float* workDataArr;
    std::int64_t workDataLength;  // a padded signal may hold more than INT_MAX samples
    int timeLength;
    int istftMethodType;
    float* synthWindowArr;
    float* normWindowArr;
    float* normDataArr;
    int normTimeLength;

    int kernelNum;                   // K as taken at creation
    std::size_t workDataCapacity;    // floats allocated in workDataArr
    std::size_t normDataCapacity;    // floats allocated in normDataArr
    int windowPowersValid;           // synth/norm weights match windowDataArr and istftMethodType
    int status;                      // outcome of the last stftObj_stft / stftObj_istft
};

extern "C" {
SPEECH_DSP_API int __kernelNum = 0;
}

namespace exact = speech::engine::exact;
using speech::engine::padding::reflectIndex;
using speech::engine::padding::wrapIndex;

namespace {

using Count = std::int64_t;

// GCC's OpenMP runtime hangs a forked child in its next parallel region when
// the parent had started worker threads, so a forked child runs every loop
// on its calling thread. The handler is registered when the library loads.
std::atomic<int> inForkedChild{0};

void markForkedChild() { inForkedChild.store(1, std::memory_order_relaxed); }

[[maybe_unused]] const int kAtforkRegistered = pthread_atfork(nullptr, nullptr, markForkedChild);

bool mayRunParallel() { return inForkedChild.load(std::memory_order_relaxed) == 0; }

// __kernelNum is a plain exported int that callers may write; read and set it
// atomically so objects created on several threads at once do not race.
int takeKernelNum() {
    int k = __atomic_load_n(&__kernelNum, __ATOMIC_RELAXED);
    if (k == 0) {
        int derived = omp_get_max_threads() / 2;
        if (derived < 1) derived = 1;
        int expected = 0;
        if (__atomic_compare_exchange_n(&__kernelNum, &expected, derived, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
            k = derived;
        } else {
            k = expected;
        }
    }
    return k < 1 ? 1 : k;
}

float* allocFloats(Count count) { return speech::engine::storage::zeroedArray<float>(count); }

int clampToInt(Count value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The hop is at least 1 from creation on: the default is fftLength / 4 but at
// least 1 (fftLength 2 would give 0), and the setter ignores values below 1.
Count frameCount(const StftObject* o, Count n) {
    const Count hop = o->slideLength;
    const Count frame = o->fftLength;
    if (o->paddingEnabled) return n > 0 ? n / hop + 1 : 0;
    const Count m = o->continueEnabled ? n + o->tailLength : n;
    return m >= frame ? (m - frame) / hop + 1 : 0;
}

// Samples that t frames span. In 64 bits: near INT_MAX frames it outgrows an int.
Count dataLength(const StftObject* o, Count t) { return (t - 1) * o->slideLength + o->fftLength; }

// Where the signal starts in the padded signal: after half a frame of padding
// (centre), a whole frame (left) or none (right, or an unknown position).
Count paddingOffset(const StftObject* o) {
    const int position = o->paddingPosition;
    return position == 0 ? o->fftLength / 2 : position == 2 ? o->fftLength : 0;
}

// A scratch lane holds a windowed frame and its spectrum (3 x fftLength).
// One lane per worker in use plus one for the calling thread's frames.
constexpr Count kLaneFrames = 3;

float* allocScratchLanes(const StftObject* o, int t) {
    const Count lanes = std::min<Count>(t, o->kernelNum) + 1;
    return allocFloats(lanes * kLaneFrames * o->fftLength);
}

// Where a call's spectra go: full spectra split into re and im (fftLength
// bins a frame), or, when half is set, bins 0 .. fftLength / 2 interleaved
// (fftLength + 2 floats a frame).
struct Spectra {
    float* re;
    float* im;
    float* half;
};

void transformFrame(const StftObject* o, FftObject* fft, const float* source, Count frame, float* scratch,
                    const Spectra& out) noexcept {
    const std::size_t n = static_cast<std::size_t>(o->fftLength);
    const float* samples = source + static_cast<std::size_t>(frame) * static_cast<std::size_t>(o->slideLength);
    const float* window = o->windowDataArr;
    for (std::size_t j = 0; j < n; ++j) scratch[j] = samples[j] * window[j];
    if (out.half != nullptr) {
        fftObj_rfftInterleaved(fft, scratch, out.half + static_cast<std::size_t>(frame) * (n + 2));
        return;
    }
    // The spectrum is formed in the cache-resident lane and copied out in one
    // sequential pass: measurably faster than having the transform write
    // straight into the large, cold output arrays. The values are the same.
    float* spectrumRe = scratch + n;
    float* spectrumIm = scratch + 2 * n;
    fftObj_fft(fft, scratch, nullptr, spectrumRe, spectrumIm);
    const std::size_t offset = static_cast<std::size_t>(frame) * n;
    std::memcpy(out.re + offset, spectrumRe, n * sizeof(float));
    std::memcpy(out.im + offset, spectrumIm, n * sizeof(float));
}

// Frames 0 .. t-1 of `source`: one frame on the calling thread; fewer frames
// than workers one frame per worker; otherwise K equal blocks on the workers
// and the remainder on the calling thread. Every frame is computed the same
// way, so the distribution never shows in the result.
// Nothing in here throws, so nothing can escape a parallel region.
void transformFrames(const StftObject* o, const float* source, int t, const Spectra& out, float* scratch) noexcept {
    if (t < 1) return;
    const int k = o->kernelNum;
    const std::size_t lane = static_cast<std::size_t>(kLaneFrames * o->fftLength);
    if (t == 1 || !mayRunParallel()) {
        for (int f = 0; f < t; ++f) transformFrame(o, o->mainFft, source, f, scratch, out);
        return;
    }
    if (t < k) {
        omp_set_num_threads(t);
#pragma omp parallel for schedule(static)
        for (int f = 0; f < t; ++f) {
            transformFrame(o, o->workerFfts[f], source, f, scratch + static_cast<std::size_t>(f) * lane, out);
        }
        return;
    }
    const int q = t / k;
    omp_set_num_threads(k);
#pragma omp parallel for schedule(static)
    for (int b = 0; b < k; ++b) {
        float* own = scratch + static_cast<std::size_t>(b) * lane;
        const Count first = static_cast<Count>(b) * q;
        for (Count f = first; f < first + q; ++f) transformFrame(o, o->workerFfts[b], source, f, own, out);
    }
    float* own = scratch + static_cast<std::size_t>(k) * lane;
    for (Count f = static_cast<Count>(k) * q; f < t; ++f) transformFrame(o, o->mainFft, source, f, own, out);
}

// Makes workDataArr able to take `needed` samples. The buffer is replaced
// (zero-filled, incoming + fftLength floats) when the recorded length is below
// the incoming length or more than twice it, or when it is too small;
// otherwise it is reused with its contents.
bool ensureWorkBuffer(StftObject* o, Count incoming, Count needed) {
    const bool replace = o->workDataArr == nullptr || o->workDataLength < incoming ||
                         o->workDataLength > 2 * incoming || o->workDataCapacity < static_cast<std::size_t>(needed);
    if (!replace) return true;
    std::free(o->workDataArr);
    o->workDataArr = allocFloats(incoming + o->fftLength);
    if (o->workDataArr == nullptr) {
        o->workDataLength = 0;
        o->workDataCapacity = 0;
        return false;
    }
    o->workDataCapacity = static_cast<std::size_t>(incoming + o->fftLength);
    return true;
}

void copySamples(float* to, const float* from, Count count) {
    if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(float));
}

void fillValue(float* begin, Count count, float value) {
    for (Count i = 0; i < count; ++i) begin[i] = value;
}

// Fills S[begin, end) from the signal part (m samples at offset `offset`).
template <typename IndexOf>
void fillFromSignal(float* s, Count begin, Count end, Count offset, IndexOf indexOf) {
    const float* signal = s + offset;
    for (Count p = begin; p < end; ++p) s[p] = signal[indexOf(p - offset)];
}

// Regions that no valid position/mode fills stay deterministic zeros.
void fillPadding(StftObject* o, float* s, Count m, Count offset, bool knownPosition) {
    const Count total = m + o->fftLength;
    const Count leftEnd = offset, rightBegin = offset + m;
    const int mode = o->paddingMode;
    const bool formed = knownPosition && (mode == 0 || ((mode == 1 || mode == 2) && m >= 2));
    if (!formed) {
        fillValue(s, leftEnd, 0.0f);
        fillValue(s + rightBegin, total - rightBegin, 0.0f);
        return;
    }
    if (mode == 0) {
        // Centre padding takes value2 on its right side; left/right padding is one region of value1.
        const float rightValue = o->paddingPosition == 0 ? o->paddingValue2 : o->paddingValue1;
        fillValue(s, leftEnd, o->paddingValue1);
        fillValue(s + rightBegin, total - rightBegin, rightValue);
        return;
    }
    if (mode == 1) {
        auto reflect = [m](Count i) { return reflectIndex(i, m); };
        fillFromSignal(s, 0, leftEnd, offset, reflect);
        fillFromSignal(s, rightBegin, total, offset, reflect);
    } else {
        auto wrap = [m](Count i) { return wrapIndex(i, m); };
        fillFromSignal(s, 0, leftEnd, offset, wrap);
        fillFromSignal(s, rightBegin, total, offset, wrap);
    }
}

void stftPadded(StftObject* o, const float* x, int n, const Spectra& out) {
    const int t = clampToInt(frameCount(o, n));
    const Count m = t >= 2 ? static_cast<Count>(t - 1) * o->slideLength : n;
    const int position = o->paddingPosition;
    const bool knownPosition = position >= 0 && position <= 2;
    const Count offset = paddingOffset(o);
    float* scratch = allocScratchLanes(o, t);
    if (scratch == nullptr || !ensureWorkBuffer(o, n, m + o->fftLength)) {
        std::free(scratch);
        o->status = SPEECH_DSP_ERR_NOMEM;
        return;
    }
    float* s = o->workDataArr;
    copySamples(s + offset, x, m);
    fillPadding(o, s, m, offset, knownPosition);
    o->tailLength = 0;
    o->workDataLength = m + o->fftLength;
    o->timeLength = t;
    transformFrames(o, s, t, out, scratch);
    std::free(scratch);
}

void stftContinued(StftObject* o, const float* x, int n, const Spectra& out) {
    const Count carried = o->tailLength;
    const Count total = n + carried;
    if (total < o->fftLength) {
        if (total > 0 && carried < 0) {
            copySamples(o->tailDataArr, x - carried, total);
        } else if (total > 0) {
            copySamples(o->tailDataArr + carried, x, n);
        }
        o->tailLength = static_cast<int>(total);
        o->timeLength = 0;
        return;
    }
    const int t = clampToInt(frameCount(o, n));
    float* scratch = allocScratchLanes(o, t);
    if (scratch == nullptr || !ensureWorkBuffer(o, total, total)) {
        std::free(scratch);
        o->status = SPEECH_DSP_ERR_NOMEM;
        return;
    }
    float* s = o->workDataArr;
    if (carried < 0) {
        copySamples(s, x - carried, total);
    } else {
        copySamples(s, o->tailDataArr, carried);
        copySamples(s + carried, x, n);
    }
    // A negative rest is the gap between the end of S and the next frame.
    const Count rest = total - static_cast<Count>(t) * o->slideLength;
    if (rest > 0) copySamples(o->tailDataArr, s + (total - rest), rest);
    o->tailLength = static_cast<int>(rest);
    o->workDataLength = total;
    o->timeLength = t;
    transformFrames(o, s, t, out, scratch);
    std::free(scratch);
}

void stftPlain(StftObject* o, const float* x, int n, const Spectra& out) {
    const int t = clampToInt(frameCount(o, n));
    float* scratch = nullptr;
    if (t >= 1) {
        scratch = allocScratchLanes(o, t);
        if (scratch == nullptr) {
            o->status = SPEECH_DSP_ERR_NOMEM;
            return;
        }
    }
    o->timeLength = t;
    transformFrames(o, x, t, out, scratch);
    std::free(scratch);
}

void stftFrames(StftObject* o, const float* x, int n, const Spectra& out) {
    if (o == nullptr) return;
    o->status = SPEECH_DSP_OK;
    if (x == nullptr || n <= 0) return;
    if (o->paddingEnabled) {
        stftPadded(o, x, n, out);
    } else if (o->continueEnabled) {
        stftContinued(o, x, n, out);
    } else {
        stftPlain(o, x, n, out);
    }
}

void freeWorkers(StftObject* o) {
    if (o->workerFfts == nullptr) return;
    FftObject** workers = o->workerFfts;
    const int k = o->kernelNum;
    if (mayRunParallel()) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < k; ++i) fftObj_free(workers[i]);
    } else {
        for (int i = 0; i < k; ++i) fftObj_free(workers[i]);
    }
    std::free(workers);
    o->workerFfts = nullptr;
}

// Returns false when any worker object could not be created.
bool createWorkers(StftObject* o, int radix2Exp) {
    const int k = o->kernelNum;
    o->workerFfts = speech::engine::storage::zeroedArray<FftObject*>(k);
    if (o->workerFfts == nullptr) return false;
    FftObject** workers = o->workerFfts;
    int failures = 0;
    if (mayRunParallel()) {
#pragma omp parallel for schedule(static) reduction(+ : failures)
        for (int i = 0; i < k; ++i) failures += fftObj_new(&workers[i], radix2Exp) != SPEECH_DSP_OK ? 1 : 0;
    } else {
        for (int i = 0; i < k; ++i) failures += fftObj_new(&workers[i], radix2Exp) != SPEECH_DSP_OK ? 1 : 0;
    }
    return failures == 0;
}

void computeWindowPowers(StftObject* o, int methodType) {
    speech::engine::overlap::windowPowers(o->windowDataArr, static_cast<std::size_t>(o->fftLength), methodType,
                                          o->synthWindowArr, o->normWindowArr);
    o->istftMethodType = methodType;
    o->windowPowersValid = 1;
}

bool ensureWindowPowers(StftObject* o) {
    if (o->synthWindowArr != nullptr) return true;
    o->synthWindowArr = allocFloats(o->fftLength);
    o->normWindowArr = allocFloats(o->fftLength);
    if (o->synthWindowArr != nullptr && o->normWindowArr != nullptr) {
        o->windowPowersValid = 0;
        return true;
    }
    std::free(o->synthWindowArr);
    std::free(o->normWindowArr);
    o->synthWindowArr = nullptr;
    o->normWindowArr = nullptr;
    return false;
}

// The accumulator is replaced when the recorded frame count is below t or more
// than twice t, or when it is too small for `length` samples.
bool ensureNormData(StftObject* o, int t, Count length) {
    const bool replace = o->normDataArr == nullptr || o->normTimeLength < t ||
                         static_cast<Count>(o->normTimeLength) > 2 * static_cast<Count>(t) ||
                         o->normDataCapacity < static_cast<std::size_t>(length);
    if (!replace) return true;
    std::free(o->normDataArr);
    o->normDataArr = allocFloats(length);
    if (o->normDataArr == nullptr) {
        o->normDataCapacity = 0;
        o->normTimeLength = 0;
        return false;
    }
    o->normDataCapacity = static_cast<std::size_t>(length);
    o->normTimeLength = t;
    return true;
}

void overlapAdd(StftObject* o, const float* re, const float* im, int t, float* y, float* a, float* b) {
    const std::size_t n = static_cast<std::size_t>(o->fftLength);
    const std::size_t hop = static_cast<std::size_t>(o->slideLength);
    for (std::size_t f = 0; f < static_cast<std::size_t>(t); ++f) {
        fftObj_ifft(o->mainFft, re + f * n, im + f * n, a, b);
        speech::engine::overlap::addFrame(a, o->synthWindowArr, o->normWindowArr, n, y + f * hop,
                                          o->normDataArr + f * hop);
    }
}

}  // namespace

extern "C" {

int stftObj_new(StftObject** stftObj, int radix2Exp, const int* windowType, const int* slideLength,
                const int* isContinue) {
    const int k = takeKernelNum();
    if (radix2Exp < 1 || radix2Exp > 30) return SPEECH_DSP_ERR_RADIX2EXP;
    if (stftObj == nullptr) return SPEECH_DSP_ERR_ARG;
    if (simd_processPath() < 0) return SPEECH_DSP_ERR_SIMD;
    const int n = 1 << radix2Exp;

    auto* o = speech::engine::storage::zeroedArray<StftObject>(1);
    if (o == nullptr) return SPEECH_DSP_ERR_NOMEM;
    o->kernelNum = k;
    o->fftLength = n;
    o->windowType = windowType != nullptr ? *windowType : 0;
    o->slideLength = slideLength != nullptr && *slideLength > 0 ? *slideLength : std::max(1, n / 4);
    o->continueEnabled = isContinue != nullptr ? *isContinue : 0;
    o->status = SPEECH_DSP_OK;

    o->windowDataArr = window_calFFTWindow(static_cast<unsigned int>(o->windowType), n);
    const bool ready = o->windowDataArr != nullptr && fftObj_new(&o->mainFft, radix2Exp) == SPEECH_DSP_OK &&
                       createWorkers(o, radix2Exp) && (o->tailDataArr = allocFloats(n)) != nullptr;
    if (!ready) {
        stftObj_free(o);
        return SPEECH_DSP_ERR_NOMEM;
    }
    *stftObj = o;
    return SPEECH_DSP_OK;
}

void stftObj_setSlideLength(StftObject* stftObj, int slideLength) {
    if (stftObj != nullptr && slideLength > 0) stftObj->slideLength = slideLength;
}

void stftObj_enableContinue(StftObject* stftObj, int flag) {
    if (stftObj != nullptr) stftObj->continueEnabled = flag;
}

void stftObj_enablePadding(StftObject* stftObj, int flag) {
    if (stftObj != nullptr) stftObj->paddingEnabled = flag;
}

void stftObj_setPadding(StftObject* stftObj, const int* position, const int* mode, const float* value1,
                        const float* value2) {
    if (stftObj == nullptr || !stftObj->paddingEnabled) return;
    if (position != nullptr) stftObj->paddingPosition = *position;
    if (mode != nullptr) stftObj->paddingMode = *mode;
    if (value1 != nullptr) stftObj->paddingValue1 = *value1;
    if (value2 != nullptr) stftObj->paddingValue2 = *value2;
}

void stftObj_useWindowDataArr(StftObject* stftObj, const float* windowDataArr) {
    if (stftObj == nullptr || windowDataArr == nullptr) return;
    copySamples(stftObj->windowDataArr, windowDataArr, stftObj->fftLength);
    // Cached inverse weights were derived from the old window.
    stftObj->windowPowersValid = 0;
}

float* stftObj_getWindowDataArr(StftObject* stftObj) { return stftObj != nullptr ? stftObj->windowDataArr : nullptr; }

int stftObj_getFFTLength(const StftObject* stftObj) { return stftObj != nullptr ? stftObj->fftLength : 0; }

int stftObj_getSlideLength(const StftObject* stftObj) { return stftObj != nullptr ? stftObj->slideLength : 0; }

int stftObj_isContinueEnabled(const StftObject* stftObj) { return stftObj != nullptr ? stftObj->continueEnabled : 0; }

int stftObj_isPaddingEnabled(const StftObject* stftObj) { return stftObj != nullptr ? stftObj->paddingEnabled : 0; }

void stftObj_getPadding(const StftObject* stftObj, int* position, int* mode, float* value1, float* value2) {
    if (stftObj == nullptr) return;
    if (position != nullptr) *position = stftObj->paddingPosition;
    if (mode != nullptr) *mode = stftObj->paddingMode;
    if (value1 != nullptr) *value1 = stftObj->paddingValue1;
    if (value2 != nullptr) *value2 = stftObj->paddingValue2;
}

int stftObj_getPaddingOffset(const StftObject* stftObj) {
    if (stftObj == nullptr || !stftObj->paddingEnabled) return 0;
    return static_cast<int>(paddingOffset(stftObj));
}

int stftObj_calTimeLength(StftObject* stftObj, int dataLength) {
    if (stftObj == nullptr) return 0;
    return clampToInt(frameCount(stftObj, dataLength));
}

int stftObj_calDataLength(StftObject* stftObj, int timeLength) {
    if (stftObj == nullptr) return 0;
    return clampToInt(dataLength(stftObj, timeLength));
}

int64_t stftObj_calDataLength64(const StftObject* stftObj, int64_t timeLength) {
    if (stftObj == nullptr) return 0;
    Count span = 0, length = 0;
    const bool outside = timeLength == INT64_MIN ||
                         __builtin_mul_overflow(timeLength - 1, Count{stftObj->slideLength}, &span) ||
                         __builtin_add_overflow(span, Count{stftObj->fftLength}, &length);
    if (outside) return timeLength > 0 ? INT64_MAX : INT64_MIN;
    return length;
}

void stftObj_stft(StftObject* stftObj, const float* dataArr, int dataLength, float* realArr, float* imagArr) {
    stftFrames(stftObj, dataArr, dataLength, Spectra{realArr, imagArr, nullptr});
}

void stftObj_stftHalf(StftObject* stftObj, const float* dataArr, int dataLength, float* spectraArr) {
    stftFrames(stftObj, dataArr, dataLength, Spectra{nullptr, nullptr, spectraArr});
}

void stftObj_istft(StftObject* stftObj, const float* realArr, const float* imagArr, int timeLength, int methodType,
                   float* dataArr) {
    if (stftObj == nullptr) return;
    stftObj->status = SPEECH_DSP_OK;
    if (realArr == nullptr || imagArr == nullptr || dataArr == nullptr || timeLength < 1) return;
    const Count length = dataLength(stftObj, timeLength);
    // stftObj_calDataLength saturates there, so the caller's output is shorter.
    if (length > INT_MAX) {
        stftObj->status = SPEECH_DSP_ERR_ARG;
        return;
    }
    float* scratch = allocFloats(2 * static_cast<Count>(stftObj->fftLength));
    if (scratch == nullptr || !ensureWindowPowers(stftObj) || !ensureNormData(stftObj, timeLength, length)) {
        std::free(scratch);
        stftObj->status = SPEECH_DSP_ERR_NOMEM;
        return;
    }
    if (!stftObj->windowPowersValid || methodType != stftObj->istftMethodType) computeWindowPowers(stftObj, methodType);

    float* norm = stftObj->normDataArr;
    std::fill(norm, norm + length, 0.0f);
    overlapAdd(stftObj, realArr, imagArr, timeLength, dataArr, scratch, scratch + stftObj->fftLength);
    speech::engine::overlap::floorSums(norm, static_cast<std::size_t>(length), 1e-6);
    speech::engine::overlap::divideBySums(dataArr, norm, static_cast<std::size_t>(length));
    std::free(scratch);
}

int stftObj_getStatus(const StftObject* stftObj) { return stftObj != nullptr ? stftObj->status : SPEECH_DSP_ERR_ARG; }

void stftObj_free(StftObject* stftObj) {
    if (stftObj == nullptr) return;
    fftObj_free(stftObj->mainFft);
    freeWorkers(stftObj);
    std::free(stftObj->windowDataArr);
    std::free(stftObj->tailDataArr);
    std::free(stftObj->workDataArr);
    std::free(stftObj->synthWindowArr);
    std::free(stftObj->normWindowArr);
    std::free(stftObj->normDataArr);
    std::free(stftObj);
}

void stftObj_debug(StftObject* stftObj) {
    if (stftObj == nullptr) return;
    std::printf("stft params is: fftLength=%d, slideLength=%d, timeLength=%d\n", stftObj->fftLength,
                stftObj->slideLength, stftObj->timeLength);
}

}  // extern "C"
