#include "engine/dct_plan.h"

#include <algorithm>
#include <cmath>

#include "engine/canonical_nan.h"
#include "engine/exact_math.h"

namespace speech::dct {
namespace {

// Results are defined with the single-precision pi widened to double.
constexpr double kPiF = static_cast<double>(3.14159274f);

constexpr std::size_t kTableBudget = std::size_t{1} << 18;  // doubles

}  // namespace

DctIIPlan::DctIIPlan(std::size_t n, std::size_t first, std::size_t count, bool orthonormal)
    : n_(n), first_(first), count_(count), orthonormal_(orthonormal), cosines_(n * count) {
    const double twoN = 2.0 * static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double odd = static_cast<double>(2 * i + 1);
        for (std::size_t j = 0; j < count; ++j) {
            const double angle = ((odd * kPiF) * static_cast<double>(first + j)) / twoN;
            cosines_[i * count + j] = exact::cos(angle);
        }
    }
    const float nf = static_cast<float>(n);
    dcScale_ = std::sqrt(1.0f / (nf * 4.0f));
    acScale_ = std::sqrt(1.0f / (nf + nf));
}

void DctIIPlan::apply(const float* input, float* out, double* sums) const {
    std::fill(sums, sums + count_, 0.0);
    for (std::size_t i = 0; i < n_; ++i) {
        const double x = static_cast<double>(input[i]);
        const double* c = &cosines_[i * count_];
        for (std::size_t j = 0; j < count_; ++j) sums[j] += x * c[j];
    }
    for (std::size_t j = 0; j < count_; ++j) {
        float y = static_cast<float>(2.0 * sums[j]);
        if (orthonormal_) y = y * (first_ + j == 0 ? dcScale_ : acScale_);
        out[j] = dsp::nan::canonical(y);
    }
}

std::size_t coefficientsPerPlan(std::size_t n) { return std::max<std::size_t>(1, kTableBudget / n); }

}  // namespace speech::dct
