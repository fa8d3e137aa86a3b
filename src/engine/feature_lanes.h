// Internal: the per-frame steps of the feature stages (a frame's window,
// powers of a spectrum, mel band sums, the DCT-II's cosine sums) computed several side by side in
// vector lanes. Each sum adds its terms in the order of the plain loop it
// replaces and rounds each step as it does, so every path gives that loop's
// bits (tests/native/feature_lanes_test.cpp holds them to it).
#ifndef SPEECH_DSP_ENGINE_FEATURE_LANES_H
#define SPEECH_DSP_ENGINE_FEATURE_LANES_H

#include <cstddef>

namespace speech::engine::featureLanes {

// Sums are laid out in rows of this many lanes, whatever the path: the
// tables are built once, and a path runs a row as one or more vectors.
constexpr std::size_t kRow = 8;

constexpr std::size_t rowsFor(std::size_t sums) { return (sums + kRow - 1) / kRow; }

// kRow sums over the values first..end-1: value k weighs row k - first of
// the table's rows that start at offset (kRow weights a row).
struct Band {
    std::size_t first, end, offset;
};

struct Kernels {
    // out[i] = x[i] * w[i], i < n; out may be x (each vector is read before
    // it is written).
    void (*products)(const float* x, const float* w, std::size_t n, float* out);
    // out[k] = re * re + im * im of the k-th (re, im) pair, k < bins;
    // whether every one is finite.
    bool (*powers)(const float* spectrum, std::size_t bins, float* out);
    // sums[b * kRow + l] = ((0 + values[first] * w[first]) + values[first + 1] * w[first + 1]) + ...
    // in float, w the lane l of the band's rows, for each of count bands.
    void (*bandSums)(const float* values, const float* rows, const Band* bands, std::size_t count, float* sums);
    // bandSums of two frames' values at once (the same bits as two calls).
    void (*bandSumsOfTwo)(const float* valuesA, const float* valuesB, const float* rows, const Band* bands,
                          std::size_t count, float* sumsA, float* sumsB);
    // sums[j] = ((0 + x[0] * c[0][j]) + x[1] * c[1][j]) + ... in double over
    // the n inputs, j < rows * kRow; input i's coefficients are the row
    // c[i] = table + i * rows * kRow.
    void (*cosineSums)(const float* x, std::size_t n, const double* table, std::size_t rows, double* sums);
};

// The process's path (SPEECH_DSP_SIMD), the scalar kernels where it is refused.
const Kernels& processKernels();
// A given path's (SPEECH_DSP_SIMD_*); NULL where this build or CPU cannot
// run it. For tests.
const Kernels* kernelsOnPath(int path);

}  // namespace speech::engine::featureLanes

#endif
