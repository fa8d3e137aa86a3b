// Internal: the mel-band sums of a frame's powers with bands side by side in
// vector lanes (the log-mel and MFCC pipelines' filter bank).
#ifndef SPEECH_DSP_ENGINE_BAND_SUMS_H
#define SPEECH_DSP_ENGINE_BAND_SUMS_H

#include <cstddef>
#include <vector>

namespace speech::engine::bands {

// The bins a group of lanes runs over, and where its lane weights start.
struct BandGroup {
    int first, end;
    std::size_t weights;
};

// For every band m: the float sum from +0 of power[k] * bank[m][k] over
// k in [first[m], end[m]) in rising k, as the plain loop adds it. A lane
// runs over its group's bins: the extra products are +0 (weights outside a
// support are zero), which leave a sum of non-negative terms unchanged, so
// only finite powers keep the plain loop's bits (inf * 0 is NaN); a
// caller with others runs the plain loop. Immutable after construction, so
// one object may serve several threads.
class BandSums {
public:
    // bank: bands x bins, row-major; first/end: the bins of each band's
    // non-zero weights (end 0: none). path: SPEECH_DSP_SIMD_*, -1 for the
    // process's path; a path this CPU cannot run takes the scalar lanes.
    // Throws std::bad_alloc.
    BandSums(const float* bank, int bands, int bins, const int* first, const int* end, int path = -1);

    // sums[m] for every band; every power finite and not negative.
    void apply(const float* power, float* sums) const;

    // The lanes per group this object runs.
    std::size_t lanes() const { return lanes_; }

    using Run = void (*)(const float* weights, const BandGroup* groups, std::size_t count, int bands,
                         const float* power, float* sums);

private:
    std::size_t lanes_;
    Run run_;
    int bands_;
    std::vector<BandGroup> groups_;
    std::vector<float> weights_;  // per group, bins x lanes
};

}  // namespace speech::engine::bands

#endif
