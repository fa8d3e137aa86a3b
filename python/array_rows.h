// What the array entry points share: the (rows, samples) input, result
// buffers handed to NumPy, and the pool that runs rows on native threads with
// the interpreter lock released.
#pragma once

#include <nanobind/ndarray.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace speech::arrays {

namespace nb = nanobind;

using Complex = std::complex<float>;
using InputRows = nb::ndarray<nb::ndim<2>, nb::c_contig, nb::device::cpu, nb::ro>;
using InputRow = nb::ndarray<nb::ndim<1>, nb::c_contig, nb::device::cpu, nb::ro>;
using InputSamples = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu, nb::ro>;
using OutputSamples = nb::ndarray<float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using InputFrames = nb::ndarray<const Complex, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
template <typename T>
using Output = nb::ndarray<nb::numpy, T>;

// A result buffer, filled without the interpreter lock and then handed to
// the array that owns it.
// Large buffers ask for huge pages, as NumPy does for its own arrays: a
// spectrogram of minutes otherwise spends a good part of its time in the
// faults of first touching thousands of small pages.
template <typename T>
class Buffer {
public:
    explicit Buffer(std::size_t count) : data_(allocate(std::max<std::size_t>(count, 1) * sizeof(T))) {
        if (!data_) throw std::bad_alloc();
    }
    T* data() { return static_cast<T*>(data_.get()); }
    Output<T> release(std::initializer_list<std::size_t> shape) {
        nb::capsule owner(data_.get(), [](void* p) noexcept { std::free(p); });
        T* data = static_cast<T*>(data_.release());
        return Output<T>(data, shape, owner);
    }

private:
    struct Free {
        void operator()(void* p) const noexcept { std::free(p); }
    };
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;

    static void* allocate(std::size_t bytes) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "plain allocation suffices for T");
        if (bytes < 2 * kHugePage) return std::malloc(bytes);
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
        if (p) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refused, the pages stay small
#endif
        return p;
    }
    std::unique_ptr<void, Free> data_;
};

// The rows of a float32 or float64 input as float samples: float32 rows are
// read in place, float64 rows are rounded into a per-thread scratch row, as
// the list conversion of speech_dsp_py rounds each Python float.
class Signal {
public:
    explicit Signal(const InputRows& rows)
        : data_(rows.data()), rows_(rows.shape(0)), length_(rows.shape(1)),
          isDouble_(rows.dtype() == nb::dtype<double>()) {
        if (!isDouble_ && rows.dtype() != nb::dtype<float>())
            throw nb::type_error("expected a float32 or float64 array");
    }
    // One signal as one row.
    explicit Signal(const InputRow& row)
        : data_(row.data()), rows_(1), length_(row.shape(0)), isDouble_(row.dtype() == nb::dtype<double>()) {
        if (!isDouble_ && row.dtype() != nb::dtype<float>()) throw nb::type_error("expected a float32 or float64 array");
    }
    std::size_t rows() const { return rows_; }
    std::size_t length() const { return length_; }
    // Whether row() rounds the samples into the scratch (float64 input).
    bool rounds() const { return isDouble_; }

    const float* row(std::size_t r, std::vector<float>& scratch) const {
        if (!isDouble_) return static_cast<const float*>(data_) + r * length_;
        const double* source = static_cast<const double*>(data_) + r * length_;
        scratch.resize(length_);
        for (std::size_t i = 0; i < length_; ++i) scratch[i] = static_cast<float>(source[i]);
        return scratch.data();
    }
    // Samples [begin, end) of row r, for work that needs a part of a row
    // only: float64 rows then round that part alone.
    const float* span(std::size_t r, std::size_t begin, std::size_t end, std::vector<float>& scratch) const {
        if (!isDouble_) return static_cast<const float*>(data_) + r * length_ + begin;
        const double* source = static_cast<const double*>(data_) + r * length_ + begin;
        scratch.resize(end - begin);
        for (std::size_t i = 0; i < end - begin; ++i) scratch[i] = static_cast<float>(source[i]);
        return scratch.data();
    }

private:
    const void* data_;
    std::size_t rows_, length_;
    bool isDouble_;
};

// Runs work(state, scratch, row) for every row on up to `workers` threads,
// the calling thread with `first`, every other one with its own state from
// make(). Rows are handed out in order; after every thread has joined, the
// failure of the lowest failing row is rethrown.
template <typename State, typename Make, typename Work>
void forEachRow(std::size_t rows, int workers, std::unique_ptr<State> first, const Make& make, const Work& work) {
    if (rows == 0) return;
    const std::size_t threads = std::min(rows, static_cast<std::size_t>(std::max(workers, 1)));
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::size_t failedRow = std::numeric_limits<std::size_t>::max();
    std::exception_ptr failure;
    auto run = [&](std::unique_ptr<State> state) noexcept {
        std::size_t row = next.load();
        try {
            if (!state) state = make();
            std::vector<float> scratch;
            while ((row = next.fetch_add(1)) < rows) work(*state, scratch, row);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure || row < failedRow) {
                failedRow = row;
                failure = std::current_exception();
            }
            next.store(rows);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            pool.emplace_back(run, nullptr);
        } catch (const std::system_error&) {
            break;  // fewer threads; the rows still all run
        }
    }
    run(std::move(first));
    for (auto& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace speech::arrays
