/*
 * Computes a type-II DCT of a float sequence, with as many outputs as inputs or fewer. The vector
 * form allocates room for the full length and hands over to the pointer form, which validates,
 * builds a plan for this one call and runs it.
 */
#include "speech_dsp/dsp/dct.h"

#include <stdexcept>

#include "engine/dct_plan.h"
#include "speech_dsp/log/log.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::dctII";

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
    // A negative numOutputs keeps all n: for n = 40, -1 gives 40 outputs and 13 gives 13, while 0
    // and 41 throw.
    size_t count = n;
    if (numOutputs >= 0) {
        if (numOutputs == 0 || static_cast<size_t>(numOutputs) > n) {
            SPEECH_LOG_AS(Error, kTag, "dctII")
                << "numOutputs=" << numOutputs << " out of range for input of length " << n;
            throw std::invalid_argument("numOutputs must be in [1, input.size()].");
        }
        count = static_cast<size_t>(numOutputs);
    }
    const engine::dct::DctIIPlan plan(n, count, orthonormal);
    std::vector<double> scratch(plan.scratchSize());
    plan.apply(input, out, scratch.data());
    return count;
}

}  // namespace speech::dsp
