// Internal to the resampler engine: the per-call view of an object and the
// plain per-output-sample computation that every path reproduces bit for bit.
#ifndef SPEECH_DSP_ENGINE_RESAMPLE_PLAN_H
#define SPEECH_DSP_ENGINE_RESAMPLE_PLAN_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace speech::engine::resampling {

// Per-phase constants of a rate pair: output i = q * upFactor + s has its
// base sample at q * downFactor + baseOffset and the wings of phase s, whose
// weights are computed once (row 2 s the left wing, row 2 s + 1 the right).
struct Phase {
    std::int32_t baseOffset;  // (s * downFactor) / upFactor
    std::int32_t leftTerms;   // terms the table gives each wing
    std::int32_t rightTerms;
};

// Blocks of W consecutive outputs for one lane width W, the outputs of a
// stream's short chunks (see runBlocks in resample_lanes.inc). The blocks of
// a cycle of cycleOutputs outputs (a whole number of phase periods) repeat
// every cycle, cycleInputs samples later. Lane l of a block reads its samples
// at offsets[l] past lane 0's base, at most `span`; row j of a wing holds the
// weight each lane gives one sample: left row j sample base + span - j, right
// row j sample base + 1 + j, each lane's own per-phase weight, so that every
// lane adds its terms in the plain loop's order. Rows [head, tail) hold terms
// of every lane; the others hold some lanes' terms only and come with masks.
struct LaneBlocks {
    int lanes;
    std::int64_t cycleOutputs;
    std::int64_t cycleInputs;
    int count;  // blocks per cycle; block g starts at output g * lanes of its cycle
    int rows;   // per wing: span + strideQuotient
    int span;
    int head;
    int tail;
    const std::int32_t* base;     // per block: lane 0's base past the cycle's first sample
    const std::int32_t* outputs;  // per block: lanes that are outputs (all but in a cycle's last block)
    const std::int32_t* offsets;  // per block: `lanes` offsets
    const float* weights;         // per block: left rows, then right rows, `lanes` floats each
    const std::int32_t* masks;    // per block and wing: head rows, then tail rows (0 or -1 per lane)
};

// Everything one resampling call reads, fixed for the call.
struct Plan {
    const float* filter;
    const float* delta;
    const float* laneFilter;  // rows of rowLength floats, one per k mod stride
    const float* laneDelta;
    const float* input;        // sample g of the signal is input[g - inputOrigin]
    std::int64_t inputOrigin;  // 0 for a whole block; a stream's first held sample
    std::int64_t used;         // samples of the signal the wings may read: [0, used)
    // Samples below this index may be read and then masked off (>= used):
    // a stream pads its history so that the lanes can read past its end.
    std::int64_t readable;
    std::int64_t outputOrigin;  // output i is written to output[i - outputOrigin]
    int tableLength;
    float entriesPerZero;
    float ratio;
    float scale;  // min(ratio, 1)
    int stride;   // >= 1
    int rowLength;
    // Reduced rate factors; 0 after a ratio was set directly (the time axis
    // is then computed in double).
    std::int64_t upFactor;
    std::int64_t downFactor;
    // Per-phase weights (null when absent: a ratio set directly, too many
    // phases, short tables or storage refused): upFactor phases, rows of
    // rowLength floats padded with zeros.
    const Phase* phases;
    const float* phaseWeights;
    // Phase groups (0 and null when absent): scratch rows of the group kernel,
    // see ResampleObject.
    float* groupRows;
    int groupRowCount;
    int groupOutputs;
    int groupInputs;
    // A stream's blocks, null when absent (one-shot calls, no per-phase weights).
    const LaneBlocks* blocks;
    // Whether every output starts at +0.0, and the first sample from which
    // all of [finiteFrom, readable) is finite: blocks reading only such
    // samples may skip their masks.
    bool zeroOutputs;
    std::int64_t finiteFrom;
    // tableLength = strideQuotient * stride + strideRemainder.
    int strideQuotient;
    int strideRemainder;
    // Exact tap positions (the creation setting, where the stride is not
    // whole): each tap is read at its own unfloored table position, and the
    // rows of `phases` hold those weights. exactStride = scale *
    // entriesPerZero, in double, for a ratio set directly.
    bool exactTaps;
    double exactStride;
};

struct Wing {
    int k;               // first table entry
    float eta;           // interpolation weight between entries
    std::int64_t count;  // terms, may be <= 0
};

struct OutputPoint {
    std::int64_t base;  // input sample at or left of the output time
    Wing left;          // samples base, base - 1, ...
    Wing right;         // samples base + 1, base + 2, ...
};

// Terms a wing starting at table entry k may take: (tableLength - k) / stride.
// kFast: k never exceeds the stride (pos <= scale * entriesPerZero, and the
// stride is its floor), so the quotient is strideQuotient, less one when k
// passes strideRemainder; the lanes use that to save two divisions per output.
template <bool kFast>
inline std::int64_t tableTerms(const Plan& p, int k) {
    if (kFast) return p.strideQuotient - (k > p.strideRemainder ? 1 : 0);
    return (p.tableLength - k) / p.stride;
}

template <bool kFast>
inline Wing wingAt(const Plan& p, float pos, std::int64_t reach) {
    const float kFloor = std::floor(pos);
    Wing w;
    w.k = static_cast<int>(kFloor);
    w.eta = pos - kFloor;
    w.count = std::min<std::int64_t>(tableTerms<kFast>(p, w.k), reach);
    return w;
}

// Output i's time in input samples, counted from the signal's first sample:
// the input sample at or left of it, and the distance from there, rounded
// once to float. For a rate pair it is the exact rational i * down / up,
// split in integers (i = q * up + s keeps every product below 2^62), so the
// fraction is as fine at the end of a long signal as at its start. For a
// ratio set directly, i / ratio in double.
struct Time {
    std::int64_t base;
    float fraction;
};

inline float fractionOf(std::int64_t remainder, std::int64_t upFactor) {
    return static_cast<float>(static_cast<double>(remainder) / static_cast<double>(upFactor));
}

inline Time timeOf(std::int64_t upFactor, std::int64_t downFactor, float ratio, std::int64_t i) {
    if (upFactor > 0) {
        const std::int64_t q = i / upFactor;
        const std::int64_t offset = (i % upFactor) * downFactor;
        return Time{q * downFactor + offset / upFactor, fractionOf(offset % upFactor, upFactor)};
    }
    const double t = static_cast<double>(i) / static_cast<double>(ratio);
    const double base = std::floor(t);
    return Time{static_cast<std::int64_t>(base), static_cast<float>(t - base)};
}

// The wings of an output `fraction` past its base sample.
template <bool kFast = false>
inline OutputPoint locateAt(const Plan& p, std::int64_t base, float fraction) {
    const float frac = fraction * p.scale;
    OutputPoint o;
    o.base = base;
    o.left = wingAt<kFast>(p, frac * p.entriesPerZero, o.base + 1);
    o.right = wingAt<kFast>(p, (p.scale - frac) * p.entriesPerZero, p.used - o.base - 1);
    return o;
}

template <bool kFast = false>
inline OutputPoint locate(const Plan& p, std::int64_t i) {
    const Time t = timeOf(p.upFactor, p.downFactor, p.ratio, i);
    return locateAt<kFast>(p, t.base, t.fraction);
}

// The weight of table entry e at interpolation weight eta: the one float
// expression every path reproduces, per-phase rows included.
inline float tableWeight(const float* filter, const float* delta, std::int64_t e, float eta) {
    return delta[e] * eta + filter[e];
}

// Rows the phase groups regroup beyond both wings (the engine sizes its
// scratch with it, the kernels place their origin with it).
constexpr int kGroupMargin = 16;
// Groups of one phase a kernel adds at once; a span holds at least as many
// phase periods.
constexpr int kPhaseGroupsAtOnce = 4;

// One output sample: acc plus the left wing then the right wing, each term
// (delta * eta + filter) * sample added in order. For very long blocks the
// double time axis of a ratio set directly could place base at `used`; the
// terms that would read there are skipped, so no sample outside [0, used) is
// ever read.
inline float accumulate(const Plan& p, const OutputPoint& o, float acc) {
    const std::int64_t first = o.base - p.inputOrigin;  // sample base within p.input
    const std::int64_t firstLeft = o.base >= p.used ? o.base - p.used + 1 : 0;
    for (std::int64_t m = firstLeft; m < o.left.count; ++m) {
        const std::int64_t e = o.left.k + m * p.stride;
        const float weight = tableWeight(p.filter, p.delta, e, o.left.eta);
        const float term = weight * p.input[first - m];
        acc = acc + term;
    }
    for (std::int64_t m = 0; m < o.right.count; ++m) {
        const std::int64_t e = o.right.k + m * p.stride;
        const float weight = tableWeight(p.filter, p.delta, e, o.right.eta);
        const float term = weight * p.input[first + 1 + m];
        acc = acc + term;
    }
    return acc;
}

// ------------------------------------------------------- exact tap positions
//
// Tap m of a wing lies t + m input samples from the output (t its first
// tap's distance), at table position (t + m) * scale * entriesPerZero. The
// floored rule steps by the whole stride instead, which stretches the wings
// when that product is not whole; here each tap is placed where it belongs.
// For a rate pair (scale = up / down) the position is the rational
// (a + m * up) * entriesPerZero / down with a = t * up, split in integers;
// for a ratio set directly it is computed in double. A wing keeps the taps
// that lie at least one stride before the table's end, as the floored rule
// does, so it never takes more terms than the floored wing (what the lanes
// and the stream's history are sized for).
struct ExactWing {
    std::int64_t start;  // rate pair: a, in 0 .. up
    double position;     // ratio set directly: the first tap's position
    std::int64_t count;  // terms, may be <= 0
};

struct ExactPoint {
    std::int64_t base;
    ExactWing left;
    ExactWing right;
};

inline std::int64_t exactTableTerms(const Plan& p, const ExactWing& w) {
    std::int64_t terms = 0;
    if (p.upFactor > 0) {
        const auto perZero = static_cast<std::int64_t>(p.entriesPerZero);
        terms = (p.tableLength * p.downFactor - w.start * perZero) / (p.upFactor * perZero);
    } else {
        terms = static_cast<std::int64_t>(std::floor((p.tableLength - w.position) / p.exactStride));
    }
    return std::clamp<std::int64_t>(terms, 0, p.strideQuotient);
}

inline ExactWing exactWing(const Plan& p, std::int64_t start, double position, std::int64_t reach) {
    ExactWing w{start, position, 0};
    w.count = std::min(exactTableTerms(p, w), reach);
    return w;
}

// The weights of a wing's taps in order, each the table read as tableWeight
// reads it at the tap's own entry and interpolation weight. For a rate pair
// the entry and the remainder of the rational position advance by the exact
// stride, up * entriesPerZero / down, in integers (no division per tap); for
// a ratio set directly each position is first + m * stride in double.
class ExactTaps {
public:
    ExactTaps(const Plan& p, const ExactWing& w, std::int64_t first) : p_(p), position_(w.position), m_(first) {
        if (p.upFactor > 0) {
            const auto perZero = static_cast<std::int64_t>(p.entriesPerZero);
            const std::int64_t scaled = (w.start + first * p.upFactor) * perZero;
            entry_ = scaled / p.downFactor;
            remainder_ = scaled % p.downFactor;
            stepEntries_ = p.upFactor * perZero / p.downFactor;
            stepRemainder_ = p.upFactor * perZero % p.downFactor;
        }
    }

    float weight() const {
        if (p_.upFactor > 0) return tableWeight(p_.filter, p_.delta, entry_, fractionOf(remainder_, p_.downFactor));
        const double position = position_ + static_cast<double>(m_) * p_.exactStride;
        const double whole = std::floor(position);
        return tableWeight(p_.filter, p_.delta, static_cast<std::int64_t>(whole), static_cast<float>(position - whole));
    }

    void next() {
        ++m_;
        entry_ += stepEntries_;
        remainder_ += stepRemainder_;
        if (remainder_ >= p_.downFactor) {
            remainder_ -= p_.downFactor;
            ++entry_;
        }
    }

private:
    const Plan& p_;
    double position_;  // a ratio set directly: tap 0's
    std::int64_t m_;
    std::int64_t entry_ = 0;
    std::int64_t remainder_ = 0;
    std::int64_t stepEntries_ = 0;
    std::int64_t stepRemainder_ = 0;
};

// The wings of an output whose time is `remainder / up` (rate pair) or
// `fraction` (a ratio set directly) past `base`.
inline ExactPoint exactPointAt(const Plan& p, std::int64_t base, std::int64_t remainder, float fraction) {
    ExactPoint o;
    o.base = base;
    const double left = static_cast<double>(fraction) * p.exactStride;
    const double right = (1.0 - static_cast<double>(fraction)) * p.exactStride;
    o.left = exactWing(p, remainder, left, base + 1);
    o.right = exactWing(p, p.upFactor - remainder, right, p.used - base - 1);
    return o;
}

inline ExactPoint exactPoint(const Plan& p, std::int64_t i) {
    if (p.upFactor > 0) {
        const std::int64_t offset = (i % p.upFactor) * p.downFactor;
        const std::int64_t base = i / p.upFactor * p.downFactor + offset / p.upFactor;
        return exactPointAt(p, base, offset % p.upFactor, 0.0f);
    }
    const Time t = timeOf(0, 0, p.ratio, i);
    return exactPointAt(p, t.base, 0, t.fraction);
}

// accumulate() with the taps at their exact positions: the same terms in the
// same order, each weight from ExactTaps.
inline float accumulateExact(const Plan& p, const ExactPoint& o, float acc) {
    const std::int64_t first = o.base - p.inputOrigin;
    const std::int64_t firstLeft = o.base >= p.used ? o.base - p.used + 1 : 0;
    ExactTaps left(p, o.left, firstLeft);
    for (std::int64_t m = firstLeft; m < o.left.count; ++m, left.next()) {
        const float term = left.weight() * p.input[first - m];
        acc = acc + term;
    }
    ExactTaps right(p, o.right, 0);
    for (std::int64_t m = 0; m < o.right.count; ++m, right.next()) {
        const float term = right.weight() * p.input[first + 1 + m];
        acc = acc + term;
    }
    return acc;
}

// Outputs from .. to - 1 through the plain loop, added onto output: the one
// place where a single output is stored (the lanes store through storeLanes).
inline void runReference(const Plan& p, float* output, std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i) {
        float& out = output[i - p.outputOrigin];
        out = p.exactTaps ? accumulateExact(p, exactPoint(p, i), out) : accumulate(p, locate(p, i), out);
    }
}

// Lane kernels of a vector path (engine/simd/simd.h numbers; resample_lanes.cpp),
// same contract as runReference. The scalar path has none: it is the plain loop.
bool lanesRunnable(int path);
// Lanes of a path's narrow or wide stream blocks (LaneBlocks), 0 where there
// are none.
int blockLanes(int path, bool wide);
void runLanes(int path, const Plan& p, float* output, std::int64_t from, std::int64_t to);

}  // namespace speech::engine::resampling

#endif
