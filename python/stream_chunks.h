// The short road of a stream's calls: a chunk read through the buffer
// protocol and the result made by numpy.empty. A live stream makes many
// calls of a few hundred samples, and nanobind's ndarray conversion (a
// DLPack capsule in, a buffer-owning object handed to numpy.asarray out)
// costs about a microsecond a call, as much as a frame's arithmetic.
//
// Everything here needs the interpreter lock, and none of it runs Python
// code: a stream may call it with its own mutex held.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "unlocked.h"

namespace speech_dsp_py {

namespace nb = nanobind;

// Sample types a stream's chunks may have; rows are read as float.
enum class SampleType : char { float32 = 'f', float64 = 'd', int16 = 'h', none = 0 };

inline SampleType sampleType(const char* format) {
    if (format == nullptr || format[0] == '\0' || format[1] != '\0') return SampleType::none;
    switch (format[0]) {
        case 'f': return SampleType::float32;
        case 'd': return SampleType::float64;
        case 'h': return SampleType::int16;
        default: return SampleType::none;
    }
}

// numpy.ndarray, numpy.empty and the result dtypes, looked up once. Not a
// function-local static: an import may let another thread in, which would
// then wait on the static's guard with the interpreter lock held.
class NumpyNames {
public:
    static const NumpyNames& get() {
        static NumpyNames* names = nullptr;  // written and read with the interpreter lock held
        if (names == nullptr) {
            nb::module_ numpy = nb::module_::import_("numpy");
            auto* made = new NumpyNames;  // kept: arrays may outlive the module
            made->ndarray = nb::object(numpy.attr("ndarray")).release().ptr();
            made->empty = nb::object(numpy.attr("empty")).release().ptr();
            made->float32 = numpy.attr("dtype")("float32").release().ptr();
            made->complex64 = numpy.attr("dtype")("complex64").release().ptr();
            if (names == nullptr) names = made;
        }
        return *names;
    }
    PyObject* ndarray = nullptr;
    PyObject* empty = nullptr;
    PyObject* float32 = nullptr;
    PyObject* complex64 = nullptr;
};

// The leading shape and sample type that a stream's first chunk fixed.
struct ChunkLayout {
    std::vector<Py_ssize_t> batch;
    SampleType type = SampleType::none;
    bool int16Too = false;  // int16 PCM chunks are read as float32 of the same values

    std::size_t rows() const {
        std::size_t n = 1;
        for (Py_ssize_t d : batch) n *= static_cast<std::size_t>(d);
        return n;
    }
};

// A chunk as (rows, samples), read in place where it is float32. Empty
// (fits() false) unless the object is a numpy.ndarray itself, C-contiguous,
// of the layout given.
class ChunkView {
public:
    ChunkView(PyObject* chunk, const ChunkLayout& layout) {
        if (Py_TYPE(chunk) != reinterpret_cast<PyTypeObject*>(NumpyNames::get().ndarray)) return;
        if (PyObject_GetBuffer(chunk, &view_, PyBUF_RECORDS_RO) != 0) {
            PyErr_Clear();
            return;
        }
        held_ = true;
        type_ = sampleType(view_.format);
        const bool typeFits =
            type_ == layout.type || (layout.int16Too && type_ == SampleType::int16 && layout.type == SampleType::float32);
        if (!typeFits || view_.ndim != static_cast<int>(layout.batch.size()) + 1 ||
            !PyBuffer_IsContiguous(&view_, 'C'))
            return;
        for (std::size_t d = 0; d < layout.batch.size(); ++d)
            if (view_.shape[d] != layout.batch[d]) return;
        rows_ = layout.rows();
        length_ = static_cast<std::size_t>(view_.shape[view_.ndim - 1]);
        fits_ = true;
    }
    ~ChunkView() {
        if (held_) PyBuffer_Release(&view_);
    }
    ChunkView(const ChunkView&) = delete;
    ChunkView& operator=(const ChunkView&) = delete;

    bool fits() const { return fits_; }
    std::size_t rows() const { return rows_; }
    std::size_t length() const { return length_; }

    const float* row(std::size_t r, std::vector<float>& scratch) const {
        const std::size_t begin = r * length_;
        if (type_ == SampleType::float32) return static_cast<const float*>(view_.buf) + begin;
        scratch.resize(length_);
        if (type_ == SampleType::float64) {
            const double* source = static_cast<const double*>(view_.buf) + begin;
            for (std::size_t i = 0; i < length_; ++i) scratch[i] = static_cast<float>(source[i]);
        } else {
            const std::int16_t* source = static_cast<const std::int16_t*>(view_.buf) + begin;
            for (std::size_t i = 0; i < length_; ++i) scratch[i] = static_cast<float>(source[i]);
        }
        return scratch.data();
    }

private:
    Py_buffer view_{};
    bool held_ = false, fits_ = false;
    SampleType type_ = SampleType::none;
    std::size_t rows_ = 0, length_ = 0;
};

// The shapes of a stream's results, which repeat from call to call (a
// 10 ms chunk completes the same frames, or a hop's more): the tuples of
// the last few are kept and handed to numpy again. Used under the stream's
// mutex.
class ShapeCache {
public:
    PyObject* shape(const std::vector<Py_ssize_t>& batch, std::initializer_list<std::size_t> tail) {
        std::vector<Py_ssize_t>& dims = scratch_;
        dims.assign(batch.begin(), batch.end());
        for (std::size_t d : tail) dims.push_back(static_cast<Py_ssize_t>(d));
        for (Entry& e : entries_)
            if (e.tuple.is_valid() && e.dims == dims) return e.tuple.ptr();
        nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(dims.size())));
        if (!tuple.is_valid()) throw nb::python_error();
        for (std::size_t i = 0; i < dims.size(); ++i) {
            PyObject* item = PyLong_FromSsize_t(dims[i]);
            if (item == nullptr || PyTuple_SetItem(tuple.ptr(), static_cast<Py_ssize_t>(i), item) != 0)
                throw nb::python_error();
        }
        Entry& e = entries_[next_++ % entries_.size()];
        e.dims = dims;
        e.tuple = std::move(tuple);
        return e.tuple.ptr();
    }

private:
    struct Entry {
        std::vector<Py_ssize_t> dims;
        nb::object tuple;
    };
    std::array<Entry, 4> entries_;
    std::size_t next_ = 0;
    std::vector<Py_ssize_t> scratch_;
};

// A new C-contiguous array of the batch shape followed by `tail`.
class NewArray {
public:
    NewArray(ShapeCache& shapes, const std::vector<Py_ssize_t>& batch, std::initializer_list<std::size_t> tail,
             PyObject* dtype) {
        PyObject* args[] = {shapes.shape(batch, tail), dtype};
        array_ = nb::steal(PyObject_Vectorcall(NumpyNames::get().empty, args, 2, nullptr));
        if (!array_.is_valid()) throw nb::python_error();
        // The array is ours alone until returned: its memory stays where it is.
        Py_buffer view;
        if (PyObject_GetBuffer(array_.ptr(), &view, PyBUF_WRITABLE) != 0) throw nb::python_error();
        data_ = view.buf;
        PyBuffer_Release(&view);
    }
    float* floats() const { return static_cast<float*>(data_); }
    nb::object release() { return std::move(array_); }

private:
    nb::object array_;
    void* data_ = nullptr;
};

// A stream's mutex, taken with the interpreter lock held. A thread that has
// to wait lets the interpreter lock go meanwhile, so that a long call on a
// shared stream stalls no other Python thread, and takes the mutex only
// with the interpreter lock back: no thread ever holds the mutex while it
// waits for the interpreter lock.
inline std::unique_lock<std::mutex> lockStream(std::mutex& mutex) {
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        {
            Unlocked unlocked;
            const std::lock_guard<std::mutex> free(mutex);
        }
        lock.try_lock();
    }
    return lock;
}

// The layout a package stream fixes after its first chunk: its leading
// shape and the dtype's character code.
inline ChunkLayout chunkLayout(const std::vector<Py_ssize_t>& batch, const std::string& dtypeChar, bool int16Too) {
    ChunkLayout layout;
    layout.batch = batch;
    layout.type = sampleType(dtypeChar.c_str());
    if (layout.type != SampleType::float32 && layout.type != SampleType::float64)
        throw std::invalid_argument("a stream's chunks are float32 or float64");
    layout.int16Too = int16Too;
    return layout;
}

}  // namespace speech_dsp_py
