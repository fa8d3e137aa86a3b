// Internal: the direct DCT-II, the one written in the tree: dctII, the frame
// pipeline (the MFCC class, log-mel cepstra, Kaldi's MFCC) and the array
// module all transform through a plan of this file.
//
// Each coefficient is a sum in double over the inputs from i = 0 upwards of
// x[i] times a cosine term, rounded to float once. Where the scaling sits
// and how the angle is rounded is what tells the conventions apart:
// - none / orthonormal: y[k] = 2 * sum_i x[i] cos(((2i + 1) * pi_f * k) / 2n),
//   pi_f the single-precision pi widened to double; the orthonormal scales
//   sqrt(1/4n) (k = 0) and sqrt(1/2n) (k >= 1) are applied in float after the
//   rounding.
// - kaldi: Kaldi's matrix, each term the float of
//   sqrt(1/n or 2/n) * cos(pi / n * (i + 0.5) * k) computed in double with
//   the double pi; y[k] = the float of the sum.
// Every NaN coefficient is the canonical NaN.
#ifndef SPEECH_DSP_ENGINE_DCT_PLAN_H
#define SPEECH_DSP_ENGINE_DCT_PLAN_H

#include <cstddef>
#include <vector>

namespace speech::engine::dct {

enum class Scaling { none, orthonormal, kaldi };

// The cosines and scales of one input length, computed once when their
// table fits in a few megabytes, so that a caller transforming many inputs
// pays for them once. Larger transforms compute their cosines at every call,
// a run of coefficients at a time, in the caller's scratch: the memory then
// stays linear in n and the time is the definition's O(n * count) anyway.
class DctIIPlan {
public:
    // The first `count` coefficients of inputs of length n (1 <= count <= n).
    // Throws std::bad_alloc.
    DctIIPlan(std::size_t n, std::size_t count, Scaling scaling);
    DctIIPlan(std::size_t n, std::size_t count, bool orthonormal)
        : DctIIPlan(n, count, orthonormal ? Scaling::orthonormal : Scaling::none) {}

    // Doubles of scratch that apply() needs.
    std::size_t scratchSize() const;

    // Writes count coefficients of `input` (n floats) to out. The scratch is
    // the caller's, so that one plan may serve several threads at once.
    void apply(const float* input, float* out, double* scratch) const;

private:
    // The cosine term of input i in coefficient k.
    double term(std::size_t i, std::size_t k) const;
    // Fills table[i * stride + j] with the term of input i, coefficient first + j.
    void fillCosines(std::size_t first, std::size_t run, std::size_t stride, double* table) const;
    // The run sums of a table of that many coefficients per input.
    void transform(const float* input, const double* table, std::size_t run, double* sums) const;
    // Coefficients [first, first + run) from their sums.
    void round(const double* sums, std::size_t first, std::size_t run, float* out) const;

    std::size_t n_, count_;
    std::size_t run_;  // coefficients per cosine table
    Scaling scaling_;
    std::size_t stride_ = 0;       // doubles per input in cosines_
    std::vector<double> cosines_;  // all of them, when run_ == count_
    float dcScale_, acScale_;
};

}  // namespace speech::engine::dct

#endif
