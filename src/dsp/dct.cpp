/*
 * Computes the DCT-II of a float signal directly, with one full pass over the input per
 * coefficient. The vector form sizes a buffer and leaves the work to the pointer form, which
 * checks the arguments, sums each coefficient in double, then scales and canonicalises it in
 * float.
 */
#include "dsp/dct.h"

#include <cmath>
#include <stdexcept>

#include "log/log.h"
#include "engine/canonical_nan.h"
#include "engine/exact_math.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::dctII";

// Results are defined with the single-precision pi widened to double.
constexpr double kPiF = static_cast<double>(3.14159274f);

// 2 * sum_i input[i] cos(((2i + 1) * pi_f * k) / (2n)), summed in ascending i.
float coefficient(const float* input, size_t n, size_t k) {
    const double twoN = 2.0 * static_cast<double>(n);
    const double kk = static_cast<double>(k);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // With n = 4, i = 1 and k = 2 this is 3 * pi * 2 / 8, or 3/4 pi; regrouping the factors
        // could change the rounding.
        const double angle = ((static_cast<double>(2 * i + 1) * kPiF) * kk) / twoN;
        sum = sum + static_cast<double>(input[i]) * exact::cos(angle);
    }
    return static_cast<float>(2.0 * sum);
}

}  // namespace

std::vector<float> dctII(const std::vector<float>& input, int numOutputs, bool orthonormal) {
    std::vector<float> result(input.size());
    result.resize(dctIIInto(input.data(), input.size(), numOutputs, orthonormal, result.data()));
    return result;
}

std::size_t dctIIInto(const float* input, std::size_t n, int numOutputs, bool orthonormal, float* out) {
    if (n == 0) {
        SPEECH_LOG_AS(Error, kTag, "dctII") << "dctII() called with empty input.";
        throw std::invalid_argument("dctII() input must not be empty.");
    }
    size_t count = n;
    // A negative numOutputs keeps all n coefficients, while 0 is rejected like a value above n.
    if (numOutputs >= 0) {
        if (numOutputs == 0 || static_cast<size_t>(numOutputs) > n) {
            SPEECH_LOG_AS(Error, kTag, "dctII")
                << "numOutputs=" << numOutputs << " out of range for input of length " << n;
            throw std::invalid_argument("numOutputs must be in [1, input.size()].");
        }
        count = static_cast<size_t>(numOutputs);
    }
    const float nf = static_cast<float>(n);
    // For n = 4 the factors are 0.25 and about 0.354, so four ones give 8 * 0.25 = 2 at k = 0.
    const float dcFactor = std::sqrt(1.0f / (nf * 4.0f));
    const float acFactor = std::sqrt(1.0f / (nf + nf));
    for (size_t k = 0; k < count; ++k) {
        // Each coefficient rereads the whole input, so out must not overlap it.
        float y = coefficient(input, n, k);
        if (orthonormal)
            y = y * (k == 0 ? dcFactor : acFactor);
        out[k] = nan::canonical(y);
    }
    return count;
}

}  // namespace speech::dsp
