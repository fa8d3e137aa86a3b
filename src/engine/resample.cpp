// Windowed-sinc resampler engine. Built with -ffp-contract=off: every weight
// is delta * eta + filter rounded after the multiply, and an FMA would change
// the last bit of results that are fixed to the rounding.
#include "speech_dsp/engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/canonical_nan.h"
#include "engine/exact_math.h"
#include "engine/resample_internal.h"
#include "engine/resample_plan.h"
#include "speech_dsp/engine/simd/simd.h"
#include "engine/storage.h"
#include "engine/window_kinds.h"


// One configured resampler. Callers see it only through the functions of
// engine/resample.h.
struct ResampleObject {
    int continueEnabled; // continuous mode: use a whole multiple of downFactor
    int scaleEnabled;    // divide every output by sqrt(ratio)
    int exactStride;     // read each tap at its unfloored table position
    int windowType;      // taper kind, 1..13
    float windowParam;   // Kaiser beta, Gauss or Tukey alpha
    float cutoff;        // fraction of the lower Nyquist frequency, (0, 1]
    int zeroCrossings;   // sinc zero crossings kept on one side
    int entriesPerZero;  // 2^tableBits
    int tableLength;     // zeroCrossings * entriesPerZero + 1
    float* filterTable;  // windowed sinc times min(ratio, 1)
    float* deltaTable;   // forward differences of filterTable, last entry 0
    float ratio;         // target rate / source rate, always > 0
    int upFactor;        // target / gcd; 0 after a ratio was set directly
    int downFactor;      // source / gcd; 0 after a ratio was set directly
    int sourceRate;
    int targetRate;
    int usedLength;   // input samples the last length computation uses
    int outputLength; // output samples of the last length computation

    // Lane tables: filterTable and deltaTable regrouped so that the weights
    // of one wing (entries k, k + stride, k + 2 stride, ...) are contiguous,
    // one row per k from 0 to stride. Rebuilt whenever the table or the
    // stride changes (never while resampling); NULL when absent.
    float* laneFilter;
    float* laneDelta;
    size_t laneCapacity; // floats each lane table holds
    int laneStride;      // stride they are laid out for, 0 = none
    int laneRowLength;   // floats per row

    // Per-phase weights of a rate pair (see Phase in resample_plan.h): one
    // Phase per phase and two rows of laneRowLength floats, built with the
    // rates for the current table and stride; NULL when absent (a ratio set
    // directly, more than kMaxPhaseFloats of weights, no lane tables, or
    // storage refused), and the kernels then compute every weight.
    speech::engine::resampling::Phase* phases;
    float* phaseWeights;

    // Phase groups: outputs groupOutputs apart share their phase and lie
    // groupInputs input samples apart; the group kernel resamples up to 16
    // such outputs at once from groupRows, the input regrouped into rows of 16
    // (one per output) of groupRowCount rows. Set with the rates; 0 and NULL
    // when absent (no per-phase weights, or storage refused).
    float* groupRows;
    void* groupBlock;  // the allocation groupRows lies in, from its first cache line
    int groupRowCount;
    int groupOutputs;
    int groupInputs;

    struct ResampleStreamState* stream; // history of a stream, NULL before the first
};

using namespace speech::engine::resampling;

namespace exact = speech::engine::exact;

namespace {

constexpr int kDefaultZeroCrossings = 64;
constexpr int kDefaultTableBits = 9;
constexpr int kMaxTableBits = 29;
constexpr float kDefaultCutoff = 0.945f;

// Lane tables pay off only when a wing spans several vectors; shorter tables
// run the plain loop and skip the regrouped copies.
constexpr int kMinLaneZeroCrossings = 16;
// Widest lane count of any path; rows are padded so that a full vector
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
    int exactStride;
};

bool isTaperKind(int kind) { return kind >= 1 && speech::engine::window_kind::kindOf(static_cast<unsigned int>(kind)); }

// A parameter that must be positive falls back to its kind's default (Kaiser's
// beta, the Gaussian alpha); Tukey's alpha 0, all ones, is kept.
float defaultTaperParam(int kind) {
    if (!isTaperKind(kind)) return 0.0f;
    const speech::engine::window_kind::Kind& k = *speech::engine::window_kind::kindOf(static_cast<unsigned int>(kind));
    return k.range == speech::engine::window_kind::ParamRange::positive ? k.defaultParam : 0.0f;
}

Settings readSettings(const int* zeroCrossings, const int* tableBits, const int* windowType,
                      const float* windowParam, const float* cutoff, const int* isScale,
                      const int* isContinue, const int* exactStride) {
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
            s.windowParam = defaultTaperParam(s.windowType);
        }
    } else {
        s.windowType = 1;
        s.windowParam = (windowParam && *windowParam >= 0.0f) ? *windowParam : 0.0f;
    }
    s.cutoff = (cutoff && *cutoff > 0.0f && *cutoff <= 1.0f) ? *cutoff : kDefaultCutoff;
    s.scale = isScale ? *isScale : 0;
    s.cont = isContinue ? *isContinue : 0;
    s.exactStride = exactStride && *exactStride ? 1 : 0;
    return s;
}

// The symmetric taper of `length` points, or NULL.
float* createTaper(int kind, int length, float param) {
    if (!isTaperKind(kind)) return nullptr;
    return speech::engine::window_kind::kindOf(static_cast<unsigned int>(kind))->generate(length, 0, &param);
}

float* allocFloats(std::int64_t count) { return speech::engine::storage::zeroedArray<float>(count); }

void releaseLanes(ResampleObject* obj);

void releasePhases(ResampleObject* obj) {
    std::free(obj->phases);
    std::free(obj->phaseWeights);
    obj->phases = nullptr;
    obj->phaseWeights = nullptr;
}

void releaseGroups(ResampleObject* obj) {
    std::free(obj->groupBlock);
    obj->groupBlock = nullptr;
    obj->groupRows = nullptr;
    obj->groupRowCount = 0;
    obj->groupOutputs = 0;
    obj->groupInputs = 0;
}

void releaseArrays(ResampleObject* obj) {
    std::free(obj->filterTable);
    std::free(obj->deltaTable);
    releaseLanes(obj);
    releasePhases(obj);
    releaseGroups(obj);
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

// Whether the taps are read at their exact positions: only where that
// changes them, a stride that is not whole. Where it is whole (any
// up-sampling, 16 -> 8 kHz) the floored positions are the exact ones, and
// the setting keeps every bit.
bool exactTaps(const ResampleObject* obj) {
    if (!obj->exactStride) return false;
    if (obj->upFactor > 0) {
        const std::int64_t up = obj->upFactor;
        return up < obj->downFactor && up * obj->entriesPerZero % obj->downFactor != 0;
    }
    const double stride = static_cast<double>(scaleOf(obj->ratio)) * obj->entriesPerZero;
    return stride != std::floor(stride);
}

// Row r (0 <= r <= stride) holds entries r, r + stride, r + 2 stride, ...:
// a wing starting at entry k <= stride reads row k from column 0. A row holds
// the longest wing plus two vectors of padding, rounded up to whole 64-byte
// lines, so that a vector read past a wing's last weight stays in the row.
constexpr int kLineFloats = 16;

// The first cache-line boundary in a block allocated kLineFloats floats
// longer than its arrays need. calloc aligns to 16 bytes only (and a block
// it maps starts 16 bytes past a page): arrays the kernels load whole
// vectors of start on a line, so that no load straddles two (a 64-byte line
// holds one AVX-512 vector, two AVX2 ones). Measured at 48 -> 16 kHz: the
// objects whose rows lay 16 bytes off a line took 45% longer.
float* fromLineStart(void* block) {
    constexpr std::uintptr_t line = kLineFloats * sizeof(float);
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<float*>((address + line - 1) / line * line);
}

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
// refused) every path runs the plain loop, with the same results.
void layoutLanes(ResampleObject* obj) {
    obj->laneStride = 0;
    const int stride = strideOf(obj);
    if (obj->zeroCrossings < kMinLaneZeroCrossings || stride < 1) return;
    const int rowLength = laneRowLength(obj->tableLength, stride);
    const std::size_t needed = static_cast<std::size_t>(stride + 1) * static_cast<std::size_t>(rowLength);
    if (needed > obj->laneCapacity) {
        releaseLanes(obj);
        obj->laneFilter = allocFloats(static_cast<std::int64_t>(needed));
        obj->laneDelta = allocFloats(static_cast<std::int64_t>(needed));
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

// Phase groups take 16 outputs a whole number of periods apart, far enough
// apart that the rows each group of 16 reads (the two wings and a margin)
// are few beside the outputs they serve. Beyond kMaxGroupFloats of scratch
// (long wings at tiny ratios) the lanes do without.
constexpr std::int64_t kMaxGroupFloats = std::int64_t{1} << 20;

void layoutGroups(ResampleObject* obj) {
    const int stride = strideOf(obj);
    if (!obj->phases || obj->laneStride != stride || stride < 1) {
        releaseGroups(obj);
        return;
    }
    const std::int64_t terms = obj->tableLength / stride;
    const std::int64_t reach = 2 * terms + 2 * kGroupMargin;
    const std::int64_t periods =
        std::max<std::int64_t>(kPhaseGroupsAtOnce, (reach + obj->upFactor - 1) / obj->upFactor);
    const std::int64_t outputs = periods * obj->upFactor;
    const std::int64_t inputs = periods * obj->downFactor;
    const std::int64_t rows = (inputs + reach + 2 + kLineFloats - 1) / kLineFloats * kLineFloats;
    if (obj->groupRows && obj->groupRowCount == rows && obj->groupOutputs == outputs && obj->groupInputs == inputs) {
        return;  // the same rates again
    }
    releaseGroups(obj);
    if (outputs > INT32_MAX / kMaxLanes || inputs > INT32_MAX / kMaxLanes || rows * kMaxLanes > kMaxGroupFloats) {
        return;
    }
    obj->groupBlock = allocFloats(rows * kMaxLanes + kLineFloats);
    if (!obj->groupBlock) return;
    obj->groupRows = fromLineStart(obj->groupBlock);
    obj->groupRowCount = static_cast<int>(rows);
    obj->groupOutputs = static_cast<int>(outputs);
    obj->groupInputs = static_cast<int>(inputs);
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

// floor(n * up / down) for a rate pair, exact in 64-bit integers (saturating
// at INT64_MAX, out of reach of any stream); floor(n * ratio) in double for a
// ratio set directly. n >= 0.
std::int64_t oneShotCount(const ResampleObject* obj, std::int64_t n) {
    if (obj->upFactor > 0) {
        const std::int64_t up = obj->upFactor;
        const std::int64_t down = obj->downFactor;
        const std::int64_t whole = n / down;
        if (whole > (INT64_MAX - up) / up) return INT64_MAX;
        return whole * up + (n % down) * up / down;
    }
    const double out = std::floor(static_cast<double>(n) * static_cast<double>(obj->ratio));
    return out < 9.0e18 ? static_cast<std::int64_t>(out) : INT64_MAX;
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
    const std::int64_t out = oneShotCount(obj, n);
    if (out > INT32_MAX) return {0, 0};
    return {static_cast<int>(out), n};
}

Plan makePlan(const ResampleObject* obj, const float* input, std::int64_t used) {
    Plan p{};
    p.filter = obj->filterTable;
    p.delta = obj->deltaTable;
    p.laneFilter = obj->laneFilter;
    p.laneDelta = obj->laneDelta;
    p.input = input;
    p.used = used;
    p.readable = used;
    p.tableLength = obj->tableLength;
    p.entriesPerZero = static_cast<float>(obj->entriesPerZero);
    p.ratio = obj->ratio;
    p.scale = scaleOf(obj->ratio);
    p.stride = strideOf(obj);
    p.rowLength = obj->laneRowLength;
    p.upFactor = obj->upFactor;
    p.downFactor = obj->downFactor;
    p.phases = obj->phases;
    p.phaseWeights = obj->phaseWeights;
    p.groupRows = obj->groupRows;
    p.groupRowCount = obj->groupRowCount;
    p.groupOutputs = obj->groupOutputs;
    p.groupInputs = obj->groupInputs;
    if (p.stride > 0) {
        p.strideQuotient = p.tableLength / p.stride;
        p.strideRemainder = p.tableLength % p.stride;
    }
    p.exactTaps = exactTaps(obj);
    p.exactStride = static_cast<double>(p.scale) * obj->entriesPerZero;
    return p;
}

// Per-phase weights cost two rows per phase; past this many floats (4 MiB:
// rate pairs whose reduced target factor runs into the thousands) the kernels
// compute each weight instead.
constexpr std::int64_t kMaxPhaseFloats = std::int64_t{1} << 20;

// One phase's rows with exact tap positions, as accumulateExact forms them.
void layoutExactPhase(const Plan& p, std::int64_t remainder, Phase& phase, float* left, float* right) {
    constexpr std::int64_t kUnlimited = INT64_MAX;
    const ExactWing leftWing = exactWing(p, remainder, 0.0, kUnlimited);
    const ExactWing rightWing = exactWing(p, p.upFactor - remainder, 0.0, kUnlimited);
    phase.leftTerms = static_cast<std::int32_t>(leftWing.count);
    phase.rightTerms = static_cast<std::int32_t>(rightWing.count);
    ExactTaps leftTaps(p, leftWing, 0);
    for (std::int64_t m = 0; m < leftWing.count; ++m, leftTaps.next()) left[m] = leftTaps.weight();
    ExactTaps rightTaps(p, rightWing, 0);
    for (std::int64_t m = 0; m < rightWing.count; ++m, rightTaps.next()) right[m] = rightTaps.weight();
}

// The weights of every phase of the current rate pair, each the very float
// expression of the plain loop, so that reading them changes no bit.
void layoutPhases(ResampleObject* obj) {
    releasePhases(obj);
    const int stride = strideOf(obj);
    if (obj->upFactor < 1 || obj->downFactor < 1 || stride < 1 || obj->laneStride != stride) return;
    const std::int64_t up = obj->upFactor;
    const std::int64_t rowLength = obj->laneRowLength;
    if (2 * up * rowLength > kMaxPhaseFloats) return;
    obj->phases = speech::engine::storage::zeroedArray<Phase>(up);
    obj->phaseWeights = allocFloats(2 * up * rowLength);
    if (!obj->phases || !obj->phaseWeights) {
        releasePhases(obj);
        return;
    }
    const Plan p = makePlan(obj, nullptr, 0);
    for (std::int64_t s = 0; s < up; ++s) {
        const std::int64_t offset = s * obj->downFactor;
        Phase& phase = obj->phases[s];
        phase.baseOffset = static_cast<std::int32_t>(offset / up);
        float* left = obj->phaseWeights + 2 * s * rowLength;
        float* right = left + rowLength;
        if (p.exactTaps) {
            layoutExactPhase(p, offset % up, phase, left, right);
            continue;
        }
        const OutputPoint o = locateAt(p, 0, fractionOf(offset % up, up));
        phase.leftTerms = static_cast<std::int32_t>(tableTerms<false>(p, o.left.k));
        phase.rightTerms = static_cast<std::int32_t>(tableTerms<false>(p, o.right.k));
        for (std::int64_t m = 0; m < phase.leftTerms; ++m) {
            left[m] = tableWeight(p.filter, p.delta, o.left.k + m * stride, o.left.eta);
        }
        for (std::int64_t m = 0; m < phase.rightTerms; ++m) {
            right[m] = tableWeight(p.filter, p.delta, o.right.k + m * stride, o.right.eta);
        }
    }
}

// Whether resampleObj_*WithSimdPath may run a path: the scalar one everywhere,
// another where this CPU and build run its lanes.
bool pathRunnable(int path) { return path == SPEECH_DSP_SIMD_SCALAR || lanesRunnable(path); }

// Without lane tables for the current stride the lanes have nothing to read;
// exact tap positions without per-phase rows (a ratio set directly, too many
// phases) vary along each wing, which the lane tables cannot follow, so
// those outputs take the plain loop on every path.
void runPath(const ResampleObject* obj, int path, const Plan& p, float* output, std::int64_t from,
             std::int64_t to) {
    if (path == SPEECH_DSP_SIMD_SCALAR || obj->laneStride != p.stride || (p.exactTaps && !p.phases)) {
        runReference(p, output, from, to);
    } else {
        runLanes(path, p, output, from, to);
    }
}

// The last pass over the outputs: the energy scale, and one NaN for every NaN
// result, since the lanes order the operands of a sum differently from the
// plain loop (and the compiler may commute them), which changes which NaN
// comes out but nothing else.
void finishOutputs(const ResampleObject* obj, float* output, std::int64_t outLength) {
    const std::size_t count = static_cast<std::size_t>(outLength);
    if (obj->scaleEnabled) {
        const float s = std::sqrt(obj->ratio);
        for (std::size_t i = 0; i < count; ++i) output[i] = speech::engine::nan::canonical(output[i] / s);
    } else {
        speech::engine::nan::canonicalise(output, count);
    }
}


}  // namespace

// A stream's history: the samples that outputs not yet written may still read,
// between `pad` floats of padding on either side so that the lanes can read
// (and mask off) a vector's width, and a block its lanes' span, past the held
// samples.
struct ResampleStreamState {
    float* storage;          // pad + capacity + pad floats
    std::int64_t capacity;   // samples the history can hold
    std::int64_t pad;
    std::int64_t storagePad;  // the pad the storage was sized for
    // The blocks of the stream's path (blocks.lanes 0 when absent), laid out
    // at its start from the per-phase rows, all in one allocation.
    LaneBlocks blocks;
    void* blockStore;
    std::int64_t origin;     // signal index of the first held sample
    std::int64_t held;       // samples held, from origin on
    std::int64_t received;   // samples of the signal so far
    std::int64_t produced;   // outputs written so far
    std::int64_t finiteFrom; // one past the last sample received that is not finite (zeros follow the held ones)
    int path;
    int active;
};

namespace {

// Samples a stream copies in at a time when its input is long: enough for
// whole spans of phase groups at common rates.
constexpr std::int64_t kStreamPiece = std::int64_t{1} << 16;

std::int64_t wingTerms(const ResampleObject* obj) { return obj->tableLength / strideOf(obj); }

std::int64_t baseOf(const ResampleObject* obj, std::int64_t i) {
    return timeOf(obj->upFactor, obj->downFactor, obj->ratio, i).base;
}

// Leading outputs whose right wing the first n samples complete: base + 1 +
// wingTerms <= n. Bases grow with the output index, so these form a prefix;
// the estimate from the ratio is off by a few outputs at most.
std::int64_t readyCount(const ResampleObject* obj, std::int64_t n) {
    const std::int64_t limit = n - 1 - wingTerms(obj);
    if (limit < 0) return 0;
    if (obj->upFactor > 0) {
        // Outputs i with floor(i * down / up) <= limit: i * down < (limit + 1) * up.
        const std::int64_t up = obj->upFactor;
        const std::int64_t down = obj->downFactor;
        const std::int64_t q = (limit + 1) / down;
        const std::int64_t r = (limit + 1) % down;
        if (q <= (INT64_MAX - up) / up) return q * up + (r * up + down - 1) / down;
    }
    auto i = static_cast<std::int64_t>(static_cast<double>(limit) * static_cast<double>(obj->ratio));
    while (i > 0 && baseOf(obj, i - 1) > limit) --i;
    while (baseOf(obj, i) <= limit) ++i;
    return i;
}

// Outputs that are final once n samples have arrived.
std::int64_t finalCount(const ResampleObject* obj, std::int64_t n) {
    return std::min(oneShotCount(obj, n), readyCount(obj, n));
}

// Samples the history holds at most: the two wings and the lanes' reach
// around the next output, and the gap between output times.
std::int64_t historyBound(const ResampleObject* obj, std::int64_t pad) {
    const auto gap = static_cast<std::int64_t>(std::ceil(1.0 / static_cast<double>(obj->ratio)));
    return 2 * wingTerms(obj) + 2 * pad + gap + 8;
}

// Blocks of `lanes` consecutive outputs repeat every cycle of whole phase
// periods; a short period is repeated until the blocks tile it, a long one
// ends in a block of fewer outputs.
std::int64_t blockCycle(std::int64_t up, int lanes) {
    if (up >= 4 * lanes) return up;
    std::int64_t a = up;
    std::int64_t b = lanes;
    while (b != 0) {
        const std::int64_t r = a % b;
        a = b;
        b = r;
    }
    return up / a * lanes;
}

// The base sample of output u of a cycle, past the cycle's first sample.
std::int64_t cycleBase(const ResampleObject* obj, std::int64_t u) {
    return u / obj->upFactor * obj->downFactor + obj->phases[u % obj->upFactor].baseOffset;
}

// Wide blocks pay where one block makes a cycle (every block of a chunk then
// shares each load of weights) or when up-sampling (blocks lie a few samples
// apart and share each broadcast sample); elsewhere their wider span costs
// more rows than the shared broadcasts save.
int streamLanes(const ResampleObject* obj, int path) {
    if (path == SPEECH_DSP_SIMD_SCALAR || !obj->phases) return 0;
    const int wide = blockLanes(path, true);
    const bool pays = blockCycle(obj->upFactor, wide) <= wide || obj->downFactor < obj->upFactor;
    return pays ? wide : blockLanes(path, false);
}

// Beyond this many floats of rows (long wings at rate pairs with many
// phases) a stream does without blocks.
constexpr std::int64_t kMaxBlockFloats = std::int64_t{1} << 21;

void releaseBlocks(ResampleStreamState* s) {
    std::free(s->blockStore);
    s->blockStore = nullptr;
    s->blocks = LaneBlocks{};
}

// The fewest terms any wing of any phase takes.
std::int64_t shortestWing(const ResampleObject* obj) {
    std::int64_t shortest = wingTerms(obj);
    for (std::int64_t s = 0; s < obj->upFactor; ++s) {
        shortest = std::min<std::int64_t>({shortest, obj->phases[s].leftTerms, obj->phases[s].rightTerms});
    }
    return std::max<std::int64_t>(shortest, 0);
}

// The largest distance between the base samples of a block's first and last
// outputs.
std::int64_t blockSpan(const ResampleObject* obj, std::int64_t cycle, std::int64_t count, int lanes) {
    std::int64_t span = 0;
    for (std::int64_t g = 0; g < count; ++g) {
        const std::int64_t last = std::min(cycle, (g + 1) * lanes) - 1;
        span = std::max(span, cycleBase(obj, last) - cycleBase(obj, g * lanes));
    }
    return span;
}

// Where one lane of a block writes: its column of the left and right rows and
// of their masks (rows [0, head) and [tail, rows) have masks).
struct LaneColumn {
    float* left;
    float* right;
    std::int32_t* leftMasks;
    std::int32_t* rightMasks;
    int lanes;
    std::int64_t rows, span, head, tail;
};

// Lane `offset` samples past its block's base, of phase `phase`: left row j
// holds its weight for sample base + span - j, right row j for base + 1 + j,
// zero (and a cleared mask) where that sample is not one of its terms.
void fillLane(const ResampleObject* obj, const LaneColumn& c, std::int64_t phase, std::int64_t offset) {
    const Phase& ph = obj->phases[phase];
    const float* leftRow = obj->phaseWeights + 2 * phase * obj->laneRowLength;
    const float* rightRow = leftRow + obj->laneRowLength;
    for (std::int64_t j = 0; j < c.rows; ++j) {
        const std::int64_t leftTerm = offset - c.span + j;
        const bool leftActive = leftTerm >= 0 && leftTerm < ph.leftTerms;
        if (leftActive) c.left[j * c.lanes] = leftRow[leftTerm];
        const std::int64_t rightTerm = j - offset;
        const bool rightActive = rightTerm >= 0 && rightTerm < ph.rightTerms;
        if (rightActive) c.right[j * c.lanes] = rightRow[rightTerm];
        const std::int64_t mask = j < c.head ? j : j >= c.tail ? c.head + j - c.tail : -1;
        if (mask >= 0) {
            c.leftMasks[mask * c.lanes] = leftActive ? -1 : 0;
            c.rightMasks[mask * c.lanes] = rightActive ? -1 : 0;
        }
    }
}

// Lays out the blocks of `lanes` lanes from the per-phase rows (the weights
// copied, not computed again, so that they keep the plain loop's bits).
// Without per-phase rows, or past kMaxBlockFloats, the stream has none;
// false when storage is refused.
bool layoutBlocks(const ResampleObject* obj, ResampleStreamState* s, int lanes) {
    releaseBlocks(s);
    if (!obj->phases || lanes < 2) return true;
    const std::int64_t cycle = blockCycle(obj->upFactor, lanes);
    const std::int64_t count = (cycle + lanes - 1) / lanes;
    const std::int64_t terms = wingTerms(obj);  // no wing takes more
    const std::int64_t span = blockSpan(obj, cycle, count, lanes);
    const std::int64_t rows = span + terms;
    // Every lane has a term in rows [span, shortest wing): lane l's left
    // rows run from span - offset, its right rows from offset.
    const std::int64_t shortest = shortestWing(obj);
    const std::int64_t head = std::min(span, shortest);
    const std::int64_t tail = std::max(shortest, head);
    const std::int64_t maskRows = head + rows - tail;
    const std::int64_t weightFloats = count * 2 * rows * lanes;
    const std::int64_t maskInts = count * 2 * maskRows * lanes;
    if (weightFloats + maskInts > kMaxBlockFloats || cycle * obj->downFactor / obj->upFactor > INT32_MAX) return true;
    const std::int64_t ints = 2 * count + count * lanes + maskInts;
    // Weights first, from the block's first cache line.
    void* store = speech::engine::storage::zeroedArray<float>(weightFloats + ints + kLineFloats);
    if (!store) return false;
    float* weights = fromLineStart(store);
    auto* base = reinterpret_cast<std::int32_t*>(weights + weightFloats);
    std::int32_t* outputs = base + count;
    std::int32_t* offsets = outputs + count;
    std::int32_t* masks = offsets + count * lanes;
    for (std::int64_t g = 0; g < count; ++g) {
        const std::int64_t first = g * lanes;
        const std::int64_t valid = std::min<std::int64_t>(lanes, cycle - first);
        base[g] = static_cast<std::int32_t>(cycleBase(obj, first));
        outputs[g] = static_cast<std::int32_t>(valid);
        float* left = weights + g * 2 * rows * lanes;
        std::int32_t* leftMasks = masks + g * 2 * maskRows * lanes;
        for (std::int64_t l = 0; l < lanes; ++l) {
            // A lane past the cycle's end repeats the last output's offset and
            // adds nothing (its sum is never stored).
            const std::int64_t u = first + std::min(l, valid - 1);
            const std::int64_t offset = cycleBase(obj, u) - base[g];
            offsets[g * lanes + l] = static_cast<std::int32_t>(offset);
            if (l >= valid) continue;
            const LaneColumn column{left + l, left + rows * lanes + l, leftMasks + l, leftMasks + maskRows * lanes + l,
                                    lanes, rows, span, head, tail};
            fillLane(obj, column, u % obj->upFactor, offset);
        }
    }
    s->blockStore = store;
    s->blocks = LaneBlocks{lanes,
                           cycle,
                           cycle / obj->upFactor * obj->downFactor,
                           static_cast<int>(count),
                           static_cast<int>(rows),
                           static_cast<int>(span),
                           static_cast<int>(head),
                           static_cast<int>(tail),
                           base,
                           outputs,
                           offsets,
                           weights,
                           masks};
    return true;
}

bool streaming(const ResampleObject* obj) { return obj && obj->stream && obj->stream->active; }

void endStream(ResampleObject* obj) {
    if (obj->stream) obj->stream->active = 0;
}

void releaseStream(ResampleObject* obj) {
    if (!obj->stream) return;
    std::free(obj->stream->storage);
    releaseBlocks(obj->stream);
    std::free(obj->stream);
    obj->stream = nullptr;
}

// Makes room for a history of `capacity` samples at the start of a stream
// (nothing is held then), keeping a room that is large enough already.
bool reserveHistory(ResampleStreamState* s, std::int64_t capacity) {
    if (s->storage && capacity <= s->capacity && s->pad <= s->storagePad) return true;
    float* storage = allocFloats(capacity + 2 * s->pad);
    if (!storage) return false;
    std::free(s->storage);
    s->storage = storage;
    s->capacity = capacity;
    s->storagePad = s->pad;
    return true;
}

// Writes outputs produced .. to - 1 (final with `used` samples known) to out.
std::int64_t emitOutputs(const ResampleObject* obj, ResampleStreamState* s, std::int64_t to, std::int64_t used,
                         float* out) {
    if (to <= s->produced) return 0;
    Plan p = makePlan(obj, s->storage + s->pad, used);
    p.inputOrigin = s->origin;
    p.readable = s->origin + s->held + s->pad;
    if (s->blocks.lanes > 0) p.blocks = &s->blocks;
    p.zeroOutputs = true;  // the fill below
    p.finiteFrom = s->finiteFrom;
    p.outputOrigin = s->produced;
    const std::int64_t count = to - s->produced;
    std::fill(out, out + count, 0.0f);
    runPath(obj, s->path, p, out, s->produced, to);
    finishOutputs(obj, out, count);
    s->produced = to;
    return count;
}

// One past the last of x[0 .. n) that is an infinity or a NaN, 0 when none is.
std::int64_t pastLastNonFinite(const float* x, std::int64_t n) {
    constexpr std::int64_t kBlock = 64;
    const auto special = [x](std::int64_t i) {
        std::uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        return (bits & 0x7f800000u) == 0x7f800000u;
    };
    for (std::int64_t end = n; end > 0; end -= kBlock) {
        const std::int64_t begin = std::max<std::int64_t>(end - kBlock, 0);
        bool any = false;
        for (std::int64_t i = begin; i < end; ++i) any |= special(i);
        if (!any) continue;
        for (std::int64_t i = end; i > begin; --i) {
            if (special(i - 1)) return i;
        }
    }
    return 0;
}

// Drops the samples that no output from `produced` on reads, lanes included.
void dropHistory(const ResampleObject* obj, ResampleStreamState* s) {
    const std::int64_t needed = baseOf(obj, s->produced) - wingTerms(obj) - s->pad;
    const std::int64_t keepFrom = std::min(std::max(needed, s->origin), s->origin + s->held);
    const std::int64_t drop = keepFrom - s->origin;
    if (drop <= 0) return;
    float* held = s->storage + s->pad;
    std::memmove(held, held + drop, static_cast<std::size_t>(s->held - drop) * sizeof(float));
    // Past the held samples lie zeros only, so that what blocks read there
    // for lanes that are not outputs yet is finite.
    std::fill(held + s->held - drop, held + s->held, 0.0f);
    s->held -= drop;
    s->origin = keepFrom;
}

}  // namespace

SPEECH_DSP_EXTERN_C_BEGIN

int resampleObj_newWithWindowAndStride(ResampleObject** resampleObj, const int* zeroCrossings, const int* tableBits,
                                       const int* windowType, const float* windowParam, const float* cutoff,
                                       const int* isScale, const int* isContinue, const int* exactStride) {
    if (!resampleObj) return SPEECH_DSP_ERR_ARG;
    if (simd_processPath() < 0) return SPEECH_DSP_ERR_SIMD;
    const Settings s = readSettings(zeroCrossings, tableBits, windowType, windowParam, cutoff, isScale, isContinue,
                                    exactStride);
    if (!isTaperKind(s.windowType)) return SPEECH_DSP_ERR_ARG;
    const std::int64_t length = static_cast<std::int64_t>(s.zeroCrossings) * (std::int64_t{1} << s.tableBits) + 1;
    if (2 * length - 1 > INT32_MAX) return SPEECH_DSP_ERR_ARG;

    auto* obj = speech::engine::storage::zeroedArray<ResampleObject>(1);
    if (!obj) return SPEECH_DSP_ERR_NOMEM;
    obj->continueEnabled = s.cont;
    obj->scaleEnabled = s.scale;
    obj->exactStride = s.exactStride;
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

    obj->filterTable = allocFloats(length);
    obj->deltaTable = allocFloats(length);
    if (!obj->filterTable || !obj->deltaTable || !designTable(obj)) {
        releaseArrays(obj);
        std::free(obj);
        return SPEECH_DSP_ERR_NOMEM;
    }
    layoutLanes(obj);
    *resampleObj = obj;
    return SPEECH_DSP_OK;
}

int resampleObj_newWithWindow(ResampleObject** resampleObj, const int* zeroCrossings, const int* tableBits,
                              const int* windowType, const float* windowParam, const float* cutoff,
                              const int* isScale, const int* isContinue) {
    return resampleObj_newWithWindowAndStride(resampleObj, zeroCrossings, tableBits, windowType, windowParam, cutoff,
                                              isScale, isContinue, nullptr);
}

int resampleObj_newWithStride(ResampleObject** resampleObj, const int* quality, const int* isScale,
                              const int* isContinue, const int* exactStride) {
    const int tableBits = 9;
    const int taper = kaiser;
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
    return resampleObj_newWithWindowAndStride(resampleObj, &zeroCrossings, &tableBits, &taper, &beta, &cutoff,
                                              isScale, isContinue, exactStride);
}

int resampleObj_new(ResampleObject** resampleObj, const int* quality, const int* isScale,
                    const int* isContinue) {
    return resampleObj_newWithStride(resampleObj, quality, isScale, isContinue, nullptr);
}

void resampleObj_setSamplate(ResampleObject* resampleObj, int sourceRate, int targetRate) {
    if (!resampleObj || sourceRate < 1 || targetRate < 1) return;
    endStream(resampleObj);
    const int g = gcd(std::max(sourceRate, targetRate), std::min(sourceRate, targetRate));
    const float newRatio = static_cast<float>(targetRate) / static_cast<float>(sourceRate);
    applyRatio(resampleObj, newRatio);
    resampleObj->upFactor = targetRate / g;
    resampleObj->downFactor = sourceRate / g;
    resampleObj->sourceRate = sourceRate;
    resampleObj->targetRate = targetRate;
    layoutPhases(resampleObj);
    layoutGroups(resampleObj);
}

void resampleObj_setSamplateRatio(ResampleObject* resampleObj, float ratio) {
    // Zero and NaN would give an infinite or undefined time axis.
    if (!resampleObj || !(ratio > 0.0f)) return;
    endStream(resampleObj);
    applyRatio(resampleObj, ratio);
    resampleObj->upFactor = 0;
    resampleObj->downFactor = 0;
    releasePhases(resampleObj);
    releaseGroups(resampleObj);
}

int resampleObj_calDataLength(ResampleObject* resampleObj, int dataLength) {
    if (!resampleObj) return 0;
    const Lengths l = lengthRule(resampleObj, dataLength);
    resampleObj->usedLength = l.used;
    resampleObj->outputLength = l.output;
    return l.output;
}

void resampleObj_enableContinue(ResampleObject* resampleObj, int flag) {
    if (resampleObj) resampleObj->continueEnabled = flag;
}

int resampleObj_getTableStride(const ResampleObject* resampleObj) { return resampleObj ? strideOf(resampleObj) : 0; }

float resampleObj_getRatio(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->ratio : 0.0f; }
int resampleObj_getUpFactor(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->upFactor : 0; }
int resampleObj_getDownFactor(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->downFactor : 0; }
int resampleObj_getSourceRate(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->sourceRate : 0; }
int resampleObj_getTargetRate(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->targetRate : 0; }
int resampleObj_getUsedLength(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->usedLength : 0; }
int resampleObj_getOutputLength(const ResampleObject* resampleObj) {
    return resampleObj ? resampleObj->outputLength : 0;
}
int resampleObj_isContinueEnabled(const ResampleObject* resampleObj) {
    return resampleObj ? resampleObj->continueEnabled : 0;
}
int resampleObj_isScaleEnabled(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->scaleEnabled : 0; }
int resampleObj_isExactStrideEnabled(const ResampleObject* resampleObj) {
    return resampleObj ? resampleObj->exactStride : 0;
}
int resampleObj_getWindowType(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->windowType : 0; }
float resampleObj_getWindowParam(const ResampleObject* resampleObj) {
    return resampleObj ? resampleObj->windowParam : 0.0f;
}
float resampleObj_getCutoff(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->cutoff : 0.0f; }
int resampleObj_getZeroCrossings(const ResampleObject* resampleObj) {
    return resampleObj ? resampleObj->zeroCrossings : 0;
}
int resampleObj_getEntriesPerZero(const ResampleObject* resampleObj) {
    return resampleObj ? resampleObj->entriesPerZero : 0;
}
int resampleObj_getTableLength(const ResampleObject* resampleObj) { return resampleObj ? resampleObj->tableLength : 0; }

int resampleObj_copyTables(const ResampleObject* resampleObj, float* filterTable, float* deltaTable, int capacity) {
    if (!resampleObj || capacity < resampleObj->tableLength) return SPEECH_DSP_ERR_ARG;
    const auto bytes = static_cast<std::size_t>(resampleObj->tableLength) * sizeof(float);
    if (filterTable) std::memcpy(filterTable, resampleObj->filterTable, bytes);
    if (deltaTable) std::memcpy(deltaTable, resampleObj->deltaTable, bytes);
    return resampleObj->tableLength;
}

int resampleObj_resampleWithSimdPath(ResampleObject* resampleObj, const float* input, int dataLength, float* output,
                                     const char* simdPath) {
    if (!resampleObj) return 0;
    const int path = simd_pathOfName(simdPath);
    if (!pathRunnable(path)) return -1;
    const int outLength = resampleObj_calDataLength(resampleObj, dataLength);
    if (outLength <= 0 || !input || !output) return 0;
    const Plan p = makePlan(resampleObj, input, resampleObj->usedLength);
    runPath(resampleObj, path, p, output, 0, outLength);
    finishOutputs(resampleObj, output, outLength);
    return outLength;
}

int resampleObj_resample(ResampleObject* resampleObj, const float* input, int dataLength, float* output) {
    return resampleObj_resampleWithSimdPath(resampleObj, input, dataLength, output, simd_pathName(simd_processPath()));
}

int resampleObj_beginStreamWithSimdPath(ResampleObject* resampleObj, const char* simdPath) {
    if (!resampleObj) return SPEECH_DSP_ERR_ARG;
    const int path = simd_pathOfName(simdPath);
    if (!pathRunnable(path)) return SPEECH_DSP_ERR_ARG;
    endStream(resampleObj);
    if (strideOf(resampleObj) < 1) return SPEECH_DSP_ERR_ARG;
    if (!resampleObj->stream) {
        resampleObj->stream = speech::engine::storage::zeroedArray<ResampleStreamState>(1);
        if (!resampleObj->stream) return SPEECH_DSP_ERR_NOMEM;
    }
    ResampleStreamState* s = resampleObj->stream;
    s->held = 0;
    if (!layoutBlocks(resampleObj, s, streamLanes(resampleObj, path))) return SPEECH_DSP_ERR_NOMEM;
    s->pad = kMaxLanes + s->blocks.span;
    if (!reserveHistory(s, historyBound(resampleObj, s->pad) + kStreamPiece)) {
        releaseBlocks(s);
        return SPEECH_DSP_ERR_NOMEM;
    }
    std::fill(s->storage, s->storage + s->capacity + 2 * s->pad, 0.0f);
    s->origin = 0;
    s->received = 0;
    s->produced = 0;
    s->finiteFrom = 0;
    s->path = path;
    s->active = 1;
    return SPEECH_DSP_OK;
}

int resampleObj_beginStream(ResampleObject* resampleObj) {
    if (!resampleObj) return SPEECH_DSP_ERR_ARG;
    const int path = simd_processPath();
    if (path < 0) return SPEECH_DSP_ERR_SIMD;
    return resampleObj_beginStreamWithSimdPath(resampleObj, simd_pathName(path));
}

int64_t resampleObj_latency(const ResampleObject* resampleObj) {
    return !resampleObj || strideOf(resampleObj) < 1 ? 0 : wingTerms(resampleObj);
}

int64_t resampleObj_processLength(const ResampleObject* resampleObj, int64_t dataLength) {
    if (!streaming(resampleObj) || dataLength < 0) return 0;
    const ResampleStreamState* s = resampleObj->stream;
    if (dataLength > INT64_MAX - s->received) return 0;
    return std::max<std::int64_t>(finalCount(resampleObj, s->received + dataLength) - s->produced, 0);
}

int64_t resampleObj_process(ResampleObject* resampleObj, const float* input, int64_t dataLength, float* output) {
    if (!resampleObj) return SPEECH_DSP_ERR_ARG;
    if (!streaming(resampleObj)) return SPEECH_DSP_ERR_STATE;
    ResampleStreamState* s = resampleObj->stream;
    if (dataLength < 0 || dataLength > INT64_MAX - s->received || (dataLength > 0 && !input)) {
        return SPEECH_DSP_ERR_ARG;
    }
    if (resampleObj_processLength(resampleObj, dataLength) > 0 && !output) return SPEECH_DSP_ERR_ARG;
    // The history's room, fixed when the stream began, holds what the exact
    // time axis needs at any position: nothing to allocate here.
    std::int64_t written = 0;
    while (dataLength > 0) {
        // History is dropped only when the room runs short: one move per
        // many short chunks instead of one per chunk.
        if (s->capacity - s->held < dataLength) dropHistory(resampleObj, s);
        const std::int64_t take = std::min(dataLength, s->capacity - s->held);
        std::memcpy(s->storage + s->pad + s->held, input, static_cast<std::size_t>(take) * sizeof(float));
        const std::int64_t special = pastLastNonFinite(input, take);
        if (special > 0) s->finiteFrom = s->received + special;
        s->held += take;
        s->received += take;
        input += take;
        dataLength -= take;
        written += emitOutputs(resampleObj, s, finalCount(resampleObj, s->received), s->received, output + written);
    }
    return written;
}

int64_t resampleObj_flushLength(const ResampleObject* resampleObj) {
    if (!streaming(resampleObj)) return 0;
    const ResampleStreamState* s = resampleObj->stream;
    return std::max<std::int64_t>(oneShotCount(resampleObj, s->received) - s->produced, 0);
}

int64_t resampleObj_flush(ResampleObject* resampleObj, float* output) {
    if (!resampleObj) return SPEECH_DSP_ERR_ARG;
    if (!streaming(resampleObj)) return SPEECH_DSP_ERR_STATE;
    if (resampleObj_flushLength(resampleObj) > 0 && !output) return SPEECH_DSP_ERR_ARG;
    ResampleStreamState* s = resampleObj->stream;
    const std::int64_t written = emitOutputs(resampleObj, s, oneShotCount(resampleObj, s->received), s->received, output);
    s->active = 0;
    return written;
}

void resampleObj_free(ResampleObject* resampleObj) {
    if (!resampleObj) return;
    releaseStream(resampleObj);
    releaseArrays(resampleObj);
    std::free(resampleObj);
}

void resampleObj_debug(ResampleObject* resampleObj) { (void)resampleObj; }

SPEECH_DSP_EXTERN_C_END

int speech::engine::resampling::laneStride(const ResampleObject* resampleObj) { return resampleObj->laneStride; }

int speech::engine::resampling::streamBlockLanes(const ResampleObject* resampleObj) {
    return resampleObj->stream ? resampleObj->stream->blocks.lanes : 0;
}

int speech::engine::resampling::phaseCount(const ResampleObject* resampleObj) {
    return resampleObj->phases ? resampleObj->upFactor : 0;
}
