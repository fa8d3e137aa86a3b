// Internal: the direct DCT-II shared by dctII, the MFCC and the array module.
// y[k] = 2 * sum_i x[i] cos(((2i + 1) * pi_f * k) / 2n), with pi_f the
// single-precision pi widened to double, each sum in double from i = 0
// upwards, rounded to float once; the orthonormal scales sqrt(1/4n) (k = 0)
// and sqrt(1/2n) (k >= 1) are applied in float. Every NaN coefficient is the
// canonical NaN. A plan computes the cosines and scales once, so a caller
// that transforms many vectors of one length pays for them once.
#ifndef SPEECH_DSP_ENGINE_DCT_PLAN_H
#define SPEECH_DSP_ENGINE_DCT_PLAN_H

#include <cstddef>
#include <vector>

namespace speech::dct {

class DctIIPlan {
public:
    // Coefficients [first, first + count) of inputs of length n (n >= 1).
    // Holds n * count doubles; throws std::bad_alloc.
    DctIIPlan(std::size_t n, std::size_t first, std::size_t count, bool orthonormal);

    std::size_t length() const { return n_; }
    std::size_t count() const { return count_; }

    // Writes count() coefficients of input (length() floats) to out. `sums`
    // is the caller's scratch of count() doubles, so one plan may serve
    // several threads at once.
    void apply(const float* input, float* out, double* sums) const;

private:
    std::size_t n_, first_, count_;
    bool orthonormal_;
    // cosines_[i * count_ + j]: input i, coefficient first_ + j. Input-major,
    // so that all sums advance together, each still adding in input order.
    std::vector<double> cosines_;
    float dcScale_, acScale_;
};

// How many coefficients one plan for inputs of length n may hold (at least
// one) so that its table stays within a few megabytes: a long input is then
// transformed by several plans, one per run of coefficients, and its table
// never grows with the square of its length.
std::size_t coefficientsPerPlan(std::size_t n);

}  // namespace speech::dct

#endif
