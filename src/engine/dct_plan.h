// Internal: the direct DCT-II shared by dctII, the MFCC and the array module.
// y[k] = 2 * sum_i x[i] cos(((2i + 1) * pi_f * k) / 2n), with pi_f the
// single-precision pi widened to double, each sum in double from i = 0
// upwards, rounded to float once; the orthonormal scales sqrt(1/4n) (k = 0)
// and sqrt(1/2n) (k >= 1) are applied in float. Every NaN coefficient is the
// canonical NaN.
#ifndef SPEECH_DSP_ENGINE_DCT_PLAN_H
#define SPEECH_DSP_ENGINE_DCT_PLAN_H

#include <cstddef>
#include <vector>

namespace speech::engine::dct {

// The cosines and scales of one input length, computed once when their
// table fits in a few megabytes, so that a caller transforming many inputs
// pays for them once. Larger transforms compute their cosines at every call,
// a run of coefficients at a time, in the caller's scratch: the memory then
// stays linear in n and the time is the definition's O(n * count) anyway.
class DctIIPlan {
public:
    // The first `count` coefficients of inputs of length n (1 <= count <= n).
    // Throws std::bad_alloc.
    DctIIPlan(std::size_t n, std::size_t count, bool orthonormal);

    // Doubles of scratch that apply() needs.
    std::size_t scratchSize() const;

    // Writes count coefficients of `input` (n floats) to out. The scratch is
    // the caller's, so that one plan may serve several threads at once.
    void apply(const float* input, float* out, double* scratch) const;

private:
    // Fills table[i * run + j] with the cosine of input i, coefficient first + j.
    void fillCosines(std::size_t first, std::size_t run, double* table) const;
    // Coefficients [first, first + run) from their cosine table.
    void transform(const float* input, const double* table, std::size_t first, std::size_t run, float* out,
                   double* sums) const;

    std::size_t n_, count_;
    std::size_t run_;  // coefficients per cosine table
    bool orthonormal_;
    std::vector<double> cosines_;  // all of them, when run_ == count_
    float dcScale_, acScale_;
};

}  // namespace speech::engine::dct

#endif
