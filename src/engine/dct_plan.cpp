#include "engine/dct_plan.h"

#include <algorithm>
#include <cmath>

#include "engine/canonical_nan.h"
#include "engine/exact_math.h"
#include "engine/feature_lanes.h"

namespace speech::engine::dct {
namespace {

// The library's results are defined with the single-precision pi widened to
// double, Kaldi's with the double pi.
constexpr double kPiF = static_cast<double>(3.14159274f);
constexpr double kPi = 3.14159265358979323846;

// Cosine table entries a plan keeps (2 MiB): beyond it, run by run.
constexpr std::size_t kTableBudget = std::size_t{1} << 18;

}  // namespace

DctIIPlan::DctIIPlan(std::size_t n, std::size_t count, Scaling scaling)
    : n_(n), count_(count), run_(std::min(count, std::max<std::size_t>(1, kTableBudget / n))), scaling_(scaling) {
    if (run_ == count_) {
        // Rows padded to whole lane rows with zero terms, whose sums apply() drops.
        stride_ = featureLanes::rowsFor(count_) * featureLanes::kRow;
        cosines_.assign(n_ * stride_, 0.0);
        fillCosines(0, count_, stride_, cosines_.data());
    }
    const float nf = static_cast<float>(n);
    dcScale_ = std::sqrt(1.0f / (nf * 4.0f));
    acScale_ = std::sqrt(1.0f / (nf + nf));
}

std::size_t DctIIPlan::scratchSize() const { return cosines_.empty() ? run_ + n_ * run_ : stride_; }

void DctIIPlan::apply(const float* input, float* out, double* scratch) const {
    double* sums = scratch;
    if (!cosines_.empty()) {
        featureLanes::processKernels().cosineSums(input, n_, cosines_.data(), stride_ / featureLanes::kRow, sums);
        round(sums, 0, count_, out);
        return;
    }
    double* table = scratch + run_;
    for (std::size_t first = 0; first < count_; first += run_) {
        const std::size_t run = std::min(run_, count_ - first);
        fillCosines(first, run, run, table);
        transform(input, table, run, sums);
        round(sums, first, run, out + first);
    }
}

// Coefficient by coefficient: consecutive angles then differ by one small
// step, which keeps the cosine's range reduction on predictable branches
// (input by input, the steps grow with the coefficient: 1.6x slower).
void DctIIPlan::fillCosines(std::size_t first, std::size_t run, std::size_t stride, double* table) const {
    for (std::size_t j = 0; j < run; ++j)
        for (std::size_t i = 0; i < n_; ++i) table[i * stride + j] = term(i, first + j);
}

// Kaldi keeps its scaled matrix in float: the term is that float, widened.
double DctIIPlan::term(std::size_t i, std::size_t k) const {
    const double n = static_cast<double>(n_);
    if (scaling_ != Scaling::kaldi)
        return exact::cos(((static_cast<double>(2 * i + 1) * kPiF) * static_cast<double>(k)) / (2.0 * n));
    const double scale = k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
    const double angle = kPi / n * (static_cast<double>(i) + 0.5) * static_cast<double>(k);
    return static_cast<double>(static_cast<float>(scale * exact::cos(angle)));
}

// Input-major, so that all sums advance together, each still adding its
// terms in input order: the lane kernels' sums, one at a time.
void DctIIPlan::transform(const float* input, const double* table, std::size_t run, double* sums) const {
    std::fill(sums, sums + run, 0.0);
    for (std::size_t i = 0; i < n_; ++i) {
        const double x = static_cast<double>(input[i]);
        const double* c = table + i * run;
        for (std::size_t j = 0; j < run; ++j) sums[j] += x * c[j];
    }
}

void DctIIPlan::round(const double* sums, std::size_t first, std::size_t run, float* out) const {
    for (std::size_t j = 0; j < run; ++j) {
        float y = static_cast<float>(scaling_ == Scaling::kaldi ? sums[j] : 2.0 * sums[j]);
        if (scaling_ == Scaling::orthonormal) y = y * (first + j == 0 ? dcScale_ : acScale_);
        out[j] = nan::canonical(y);
    }
}

}  // namespace speech::engine::dct
