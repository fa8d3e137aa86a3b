// Windowed-sinc resampler engine. Built with -ffp-contract=off: every weight
// is delta * eta + filter rounded after the multiply, and an FMA would change
// the last bit of results that are fixed to the rounding.
#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/exact_math.h"
#include "engine/resample_plan.h"
#include "engine/window.h"

using namespace speech::dsp::resampling;

namespace exact = speech::exact;

namespace {

constexpr int kDefaultZeroCrossings = 64;
constexpr int kDefaultTableBits = 9;
constexpr int kMaxTableBits = 29;
constexpr float kDefaultCutoff = 0.945f;
constexpr int kLastWindowKind = 13;

// Lane tables pay off only when a wing spans several vectors; shorter tables
// run the plain loop and skip the regrouped copies.
constexpr int kMinLaneZeroCrossings = 16;
// Widest lane count of any kernel; rows are padded so that a full vector
// read past a wing's last weight stays inside the row.
constexpr int kMaxLanes = 16;

struct Settings {
    int zeroCrossings;
    int tableBits;
    int windowType;
    float windowParam;
    float cutoff;
    int scale;
    int cont;
};

Settings readSettings(const int* zeroCrossings, const int* tableBits, const int* windowType,
                      const float* windowParam, const float* cutoff, const int* isScale,
                      const int* isContinue) {
    Settings s{};
    s.zeroCrossings = (zeroCrossings && *zeroCrossings >= 1) ? *zeroCrossings : kDefaultZeroCrossings;
    s.tableBits = (tableBits && *tableBits >= 1 && *tableBits <= kMaxTableBits) ? *tableBits
                                                                               : kDefaultTableBits;
    if (windowType) {
        s.windowType = *windowType == 0 ? 1 : *windowType;
        if (!windowParam) {
            s.windowParam = 0.0f;
        } else if (*windowParam > 0.0f) {
            s.windowParam = *windowParam;
        } else {
            s.windowParam = s.windowType == 4 ? 5.0f : s.windowType == 8 ? 2.5f : 0.0f;
        }
    } else {
        s.windowType = 1;
        s.windowParam = (windowParam && *windowParam >= 0.0f) ? *windowParam : 0.0f;
    }
    s.cutoff = (cutoff && *cutoff > 0.0f && *cutoff <= 1.0f) ? *cutoff : kDefaultCutoff;
    s.scale = isScale ? *isScale : 0;
    s.cont = isContinue ? *isContinue : 0;
    return s;
}

// The symmetric taper of `length` points, or NULL.
float* createTaper(int kind, int length, float param) {
    switch (kind) {
    case 1: return window_createHann(length, 0);
    case 2: return window_createHamm(length, 0);
    case 3: return window_createBlackman(length, 0);
    case 4: return window_createKaiser(length, 0, &param);
    case 5: return window_createBartlett(length, 0);
    case 6: return window_createTriang(length, 0);
    case 7: return window_createFlattop(length, 0);
    case 8: return window_createGauss(length, 0, &param);
    case 9: return window_createBlackmanHarris(length, 0);
    case 10: return window_createBlackmanNuttall(length, 0);
    case 11: return window_createBartlettHann(length, 0);
    case 12: return window_createBohman(length, 0);
    case 13: return window_createTukey(length, 0, &param);
    default: return nullptr;
    }
}

float* allocFloats(std::size_t count) { return static_cast<float*>(std::calloc(count, sizeof(float))); }

void releaseLanes(ResampleObject* obj);

void releaseArrays(ResampleObject* obj) {
    std::free(obj->filterTable);
    std::free(obj->deltaTable);
    releaseLanes(obj);
}

void computeDeltas(ResampleObject* obj) {
    const int last = obj->tableLength - 1;
    for (int j = 0; j < last; ++j) {
        obj->deltaTable[j] = obj->filterTable[j + 1] - obj->filterTable[j];
    }
    obj->deltaTable[last] = 0.0f;
}

float scaleOf(float ratio) { return ratio < 1.0f ? ratio : 1.0f; }

int strideOf(const ResampleObject* obj) {
    return static_cast<int>(std::floor(scaleOf(obj->ratio) * static_cast<float>(obj->entriesPerZero)));
}

// Row r (0 <= r <= stride) holds entries r, r + stride, r + 2 stride, ...:
// a wing starting at entry k <= stride reads row k from column 0. A row holds
// the longest wing plus two vectors of padding, rounded up to whole 64-byte
// lines, so that a vector read past a wing's last weight stays in the row.
constexpr int kLineFloats = 16;

int laneRowLength(int tableLength, int stride) {
    const int needed = tableLength / stride + 2 * kMaxLanes;
    return (needed + kLineFloats - 1) / kLineFloats * kLineFloats;
}

void releaseLanes(ResampleObject* obj) {
    std::free(obj->laneFilter);
    std::free(obj->laneDelta);
    obj->laneFilter = nullptr;
    obj->laneDelta = nullptr;
    obj->laneCapacity = 0;
}

// Regroups the table for the current stride, growing the lane tables when the
// stride needs more room. Without lane tables (short tables, or storage
// refused) the kernels run the plain loop, with the same results.
void layoutLanes(ResampleObject* obj) {
    obj->laneStride = 0;
    const int stride = strideOf(obj);
    if (obj->zeroCrossings < kMinLaneZeroCrossings || stride < 1) return;
    const int rowLength = laneRowLength(obj->tableLength, stride);
    const std::size_t needed = static_cast<std::size_t>(stride + 1) * static_cast<std::size_t>(rowLength);
    if (needed > obj->laneCapacity) {
        releaseLanes(obj);
        obj->laneFilter = allocFloats(needed);
        obj->laneDelta = allocFloats(needed);
        if (!obj->laneFilter || !obj->laneDelta) {
            releaseLanes(obj);
            return;
        }
        obj->laneCapacity = needed;
    }
    const int length = obj->tableLength;
    for (int r = 0; r <= stride; ++r) {
        float* filterRow = obj->laneFilter + static_cast<std::ptrdiff_t>(r) * rowLength;
        float* deltaRow = obj->laneDelta + static_cast<std::ptrdiff_t>(r) * rowLength;
        for (int c = 0; c < rowLength; ++c) {
            const std::int64_t e = r + static_cast<std::int64_t>(c) * stride;
            filterRow[c] = e < length ? obj->filterTable[e] : 0.0f;
            deltaRow[c] = e < length ? obj->deltaTable[e] : 0.0f;
        }
    }
    obj->laneStride = stride;
    obj->laneRowLength = rowLength;
}

// Prototype table times the initial ratio 0.5; false when the taper fails.
bool designTable(ResampleObject* obj) {
    const int length = obj->tableLength;
    float* taper = createTaper(obj->windowType, 2 * length - 1, obj->windowParam);
    if (!taper) return false;
    const float step = static_cast<float>(obj->zeroCrossings) / static_cast<float>(length - 1);
    const float cutoff = obj->cutoff;
    for (int j = 0; j < length; ++j) {
        const float t = static_cast<float>(j) * step;
        const float x = cutoff * t;
        const float a = static_cast<float>(static_cast<double>(x) * M_PI);
        const float sinc = std::fabs(static_cast<double>(a)) < 1e-9 ? 1.0f : exact::sin(a) / a;
        float p = cutoff * sinc;
        p = p * taper[length - 1 + j];
        obj->filterTable[j] = p * obj->ratio;
    }
    std::free(taper);
    computeDeltas(obj);
    return true;
}

// Moves the table from factor min(oldRatio, 1) to min(newRatio, 1).
void rescaleTable(ResampleObject* obj, float newRatio) {
    const float oldRatio = obj->ratio;
    bool changed = false;
    if (oldRatio < 1.0f) {
        for (int j = 0; j < obj->tableLength; ++j) obj->filterTable[j] = obj->filterTable[j] / oldRatio;
        changed = true;
    }
    if (newRatio < 1.0f) {
        for (int j = 0; j < obj->tableLength; ++j) obj->filterTable[j] = obj->filterTable[j] * newRatio;
        changed = true;
    }
    if (changed) computeDeltas(obj);
}

void applyRatio(ResampleObject* obj, float newRatio) {
    const bool tableMoves = newRatio != obj->ratio && (obj->ratio < 1.0f || newRatio < 1.0f);
    if (newRatio != obj->ratio) rescaleTable(obj, newRatio);
    obj->ratio = newRatio;
    // Also retries lane tables that storage refused before.
    if (tableMoves || strideOf(obj) != obj->laneStride) layoutLanes(obj);
}

int gcd(int larger, int smaller) {
    while (smaller != 0) {
        const int r = larger % smaller;
        larger = smaller;
        smaller = r;
    }
    return larger;
}

struct Lengths {
    int output;
    int used;
};

Lengths lengthRule(const ResampleObject* obj, int n) {
    if (n <= 0 || strideOf(obj) < 1) return {0, 0};
    if (obj->continueEnabled) {
        if (obj->downFactor < 2) return {0, 0};
        const int used = n - n % obj->downFactor;
        const std::int64_t out = static_cast<std::int64_t>(obj->upFactor) * used / obj->downFactor;
        if (out > INT32_MAX) return {0, 0};
        return {static_cast<int>(out), used};
    }
    const float out = std::floor(static_cast<float>(n) * obj->ratio);
    if (!(out < 2147483648.0f)) return {0, 0};
    return {static_cast<int>(out), n};
}

Plan makePlan(const ResampleObject* obj, const float* input, int used) {
    Plan p{};
    p.filter = obj->filterTable;
    p.delta = obj->deltaTable;
    p.laneFilter = obj->laneFilter;
    p.laneDelta = obj->laneDelta;
    p.input = input;
    p.used = used;
    p.tableLength = obj->tableLength;
    p.entriesPerZero = static_cast<float>(obj->entriesPerZero);
    p.ratio = obj->ratio;
    p.scale = scaleOf(obj->ratio);
    p.stride = strideOf(obj);
    p.rowLength = obj->laneRowLength;
    p.phasePeriod = obj->upFactor;
    if (p.stride > 0) {
        p.strideQuotient = p.tableLength / p.stride;
        p.strideRemainder = p.tableLength % p.stride;
    }
    return p;
}

void runReference(const Plan& p, float* output, int outLength) {
    for (int i = 0; i < outLength; ++i) {
        output[i] = accumulate(p, locate(p, i), output[i]);
    }
}

void applyEnergyScale(const ResampleObject* obj, float* output, int outLength) {
    if (!obj->scaleEnabled) return;
    const float s = std::sqrt(obj->ratio);
    for (int i = 0; i < outLength; ++i) output[i] = output[i] / s;
}

}  // namespace

SPEECH_DSP_EXTERN_C_BEGIN

int resampleObj_newWithWindow(ResampleObject** resampleObj, const int* zeroCrossings, const int* tableBits,
                              const int* windowType, const float* windowParam, const float* cutoff,
                              const int* isScale, const int* isContinue) {
    if (!resampleObj) return SPEECH_DSP_ERR_ARG;
    const Settings s =
        readSettings(zeroCrossings, tableBits, windowType, windowParam, cutoff, isScale, isContinue);
    if (s.windowType < 1 || s.windowType > kLastWindowKind) return SPEECH_DSP_ERR_ARG;
    const std::int64_t length = static_cast<std::int64_t>(s.zeroCrossings) * (std::int64_t{1} << s.tableBits) + 1;
    if (2 * length - 1 > INT32_MAX) return SPEECH_DSP_ERR_ARG;

    auto* obj = static_cast<ResampleObject*>(std::calloc(1, sizeof(ResampleObject)));
    if (!obj) return SPEECH_DSP_ERR_NOMEM;
    obj->continueEnabled = s.cont;
    obj->scaleEnabled = s.scale;
    obj->windowType = s.windowType;
    obj->windowParam = s.windowParam;
    obj->cutoff = s.cutoff;
    obj->zeroCrossings = s.zeroCrossings;
    obj->entriesPerZero = 1 << s.tableBits;
    obj->tableLength = static_cast<int>(length);
    obj->ratio = 0.5f;
    obj->upFactor = 1;
    obj->downFactor = 2;
    obj->sourceRate = 32000;
    obj->targetRate = 16000;

    obj->filterTable = allocFloats(static_cast<std::size_t>(length));
    obj->deltaTable = allocFloats(static_cast<std::size_t>(length));
    if (!obj->filterTable || !obj->deltaTable || !designTable(obj)) {
        releaseArrays(obj);
        std::free(obj);
        return SPEECH_DSP_ERR_NOMEM;
    }
    layoutLanes(obj);
    *resampleObj = obj;
    return SPEECH_DSP_OK;
}

int resampleObj_new(ResampleObject** resampleObj, const int* quality, const int* isScale,
                    const int* isContinue) {
    const int tableBits = 9;
    const int kaiser = 4;
    int zeroCrossings = 64;
    float beta = 14.769656f;
    float cutoff = 0.9475937f;
    if (quality && *quality == 1) {
        zeroCrossings = 32;
        beta = 11.6625805f;
        cutoff = 0.8987969f;
    } else if (quality && *quality == 2) {
        zeroCrossings = 16;
        beta = 8.555505f;
        cutoff = 0.85f;
    }
    return resampleObj_newWithWindow(resampleObj, &zeroCrossings, &tableBits, &kaiser, &beta, &cutoff,
                                     isScale, isContinue);
}

void resampleObj_setSamplate(ResampleObject* resampleObj, int sourceRate, int targetRate) {
    if (sourceRate < 1 || targetRate < 1) return;
    const int g = gcd(std::max(sourceRate, targetRate), std::min(sourceRate, targetRate));
    const float newRatio = static_cast<float>(targetRate) / static_cast<float>(sourceRate);
    applyRatio(resampleObj, newRatio);
    resampleObj->upFactor = targetRate / g;
    resampleObj->downFactor = sourceRate / g;
    resampleObj->sourceRate = sourceRate;
    resampleObj->targetRate = targetRate;
}

void resampleObj_setSamplateRatio(ResampleObject* resampleObj, float ratio) {
    // Zero and NaN would give an infinite or undefined time axis.
    if (!(ratio > 0.0f)) return;
    applyRatio(resampleObj, ratio);
    resampleObj->upFactor = 0;
    resampleObj->downFactor = 0;
}

int resampleObj_calDataLength(ResampleObject* resampleObj, int dataLength) {
    const Lengths l = lengthRule(resampleObj, dataLength);
    resampleObj->usedLength = l.used;
    resampleObj->outputLength = l.output;
    return l.output;
}

void resampleObj_enableContinue(ResampleObject* resampleObj, int flag) { resampleObj->continueEnabled = flag; }

int resampleObj_getTableStride(const ResampleObject* resampleObj) { return strideOf(resampleObj); }

int resampleObj_getKernel(void) {
    static const int best = kernelSupported(kAvx512) ? kAvx512
                            : kernelSupported(kAvx2) ? kAvx2
                            : kernelSupported(kSse2) ? kSse2
                                                                             : kReference;
    return best;
}

const char* resampleObj_kernelName(int kernel) {
    switch (kernel) {
    case kReference: return "reference";
    case kSse2: return "sse2";
    case kAvx2: return "avx2";
    case kAvx512: return "avx512";
    default: return nullptr;
    }
}

int resampleObj_resampleWithKernel(ResampleObject* resampleObj, const float* input, int dataLength,
                                   float* output, int kernel) {
    if (kernel != kReference && !kernelSupported(kernel)) return -1;
    const int outLength = resampleObj_calDataLength(resampleObj, dataLength);
    if (outLength <= 0 || !input || !output) return 0;
    const Plan p = makePlan(resampleObj, input, resampleObj->usedLength);
    if (kernel == kReference || resampleObj->laneStride != p.stride) {
        runReference(p, output, outLength);
    } else {
        runLanes(kernel, p, output, outLength);
    }
    applyEnergyScale(resampleObj, output, outLength);
    return outLength;
}

int resampleObj_resample(ResampleObject* resampleObj, const float* input, int dataLength, float* output) {
    return resampleObj_resampleWithKernel(resampleObj, input, dataLength, output, resampleObj_getKernel());
}

void resampleObj_free(ResampleObject* resampleObj) {
    if (!resampleObj) return;
    releaseArrays(resampleObj);
    std::free(resampleObj);
}

void resampleObj_debug(ResampleObject* resampleObj) { (void)resampleObj; }

SPEECH_DSP_EXTERN_C_END
