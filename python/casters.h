// Conversions of sample vectors and frame matrices.
//
// They accept and refuse exactly what the element-wise sequence conversion
// does (any sequence with a length except str and bytes, every element
// converted as a float), but read exact lists and tuples of exact floats
// directly (list_fast_path.h), and copy contiguous
// float32/float64 buffers of numpy arrays, array.array and memoryview
// without touching Python objects per element. Results are built as new
// lists.
#pragma once

#include <nanobind/nanobind.h>

#include <cstring>
#include <vector>

#include "list_fast_path.h"

namespace speech_dsp_py {

namespace nb = nanobind;

// The double that float(item) would give, or false with no error set.
inline bool itemAsDouble(PyObject* item, double* out) noexcept {
    const double value = PyFloat_AsDouble(item);
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    *out = value;
    return true;
}

inline bool isTextLike(PyObject* src) noexcept { return PyUnicode_Check(src) || PyBytes_Check(src); }

// Returns 'f' or 'd' for a native-order float32/float64 format, else 0.
inline char floatFormat(const Py_buffer& view) noexcept {
    const char* format = view.format;
    if (format == nullptr) return 0;
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    if (format[0] == 'f' && format[1] == '\0' && view.itemsize == 4) return 'f';
    if (format[0] == 'd' && format[1] == '\0' && view.itemsize == 8) return 'd';
    return 0;
}

// The type `module.name` when that module is loaded, else null; found once,
// then kept for the life of the process. An object whose type a module
// defines can only exist once that module is loaded.
inline PyTypeObject* loadedType(const char* module, const char* name, PyTypeObject*& cache) noexcept {
    if (cache != nullptr) return cache;
    PyObject* moduleName = PyUnicode_FromString(module);
    PyObject* loaded = moduleName != nullptr ? PyImport_GetModule(moduleName) : nullptr;
    PyObject* type = loaded != nullptr ? PyObject_GetAttrString(loaded, name) : nullptr;
    if (type != nullptr && PyType_Check(type)) {
        cache = reinterpret_cast<PyTypeObject*>(type);  // the reference is kept
    } else {
        Py_XDECREF(type);
    }
    Py_XDECREF(loaded);
    Py_XDECREF(moduleName);
    PyErr_Clear();
    return cache;
}

// Whether the items of `src` are exactly its buffer's values. A subclass may
// define its own __getitem__ (numpy's masked arrays hide masked samples that
// way), so only these exact types qualify for the buffer copy.
inline bool itemsAreItsBuffer(PyObject* src) noexcept {
    PyTypeObject* const type = Py_TYPE(src);
    if (type == &PyMemoryView_Type || type == &PyByteArray_Type) return true;
    static PyTypeObject* ndarray = nullptr;
    static PyTypeObject* array = nullptr;
    return type == loadedType("numpy", "ndarray", ndarray) || type == loadedType("array", "array", array);
}

// Copies a one-dimensional C-contiguous float buffer. Returns false (and
// leaves `out` alone) when `src` has no such buffer or is not one of the types
// whose items are its buffer, so the caller falls back to the sequence path,
// which gives the same values.
inline bool readFloatBuffer(PyObject* src, std::vector<float>& out) noexcept {
    if (!PyObject_CheckBuffer(src) || !itemsAreItsBuffer(src)) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(src, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
        PyErr_Clear();
        return false;
    }
    bool done = false;
    const char kind = floatFormat(view);
    if (view.ndim == 1 && kind != 0) {
        const auto count = static_cast<size_t>(view.len / view.itemsize);
        try {
            out.resize(count);
            if (kind == 'f') {
                if (count != 0) std::memcpy(out.data(), view.buf, count * sizeof(float));
            } else {
                const auto* values = static_cast<const double*>(view.buf);
                for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(values[i]);
            }
            done = true;
        } catch (...) {
            out.clear();
        }
    }
    PyBuffer_Release(&view);
    return done;
}

// The general sequence protocol: length, then every element fetched (and
// held) before any is converted, since converting may run Python code.
// Fetches every element of a sequence with a length, or returns false with no
// error set. Holding them all before converting any is what keeps a
// conversion from seeing a container that changes under it.
inline bool fetchItems(PyObject* src, std::vector<nb::object>& items) noexcept {
    const Py_ssize_t count = PySequence_Size(src);
    if (count < 0) {
        PyErr_Clear();
        return false;
    }
    try {
        items.clear();
        items.reserve(static_cast<size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* item = PySequence_GetItem(src, i);
            if (item == nullptr) {
                PyErr_Clear();
                return false;
            }
            items.push_back(nb::steal(item));
        }
    } catch (...) {
        return false;
    }
    return true;
}

inline bool readSequence(PyObject* src, std::vector<float>& out) noexcept {
    std::vector<nb::object> items;
    if (!fetchItems(src, items)) return false;
    try {
        out.clear();
        out.reserve(items.size());
    } catch (...) {
        return false;
    }
    for (const nb::object& item : items) {
        double value;
        if (!itemAsDouble(item.ptr(), &value)) return false;
        out.push_back(static_cast<float>(value));
    }
    return true;
}

inline bool loadSampleVector(PyObject* src, std::vector<float>& out) noexcept {
    if (isTextLike(src)) return false;
    if (PyList_CheckExact(src) || PyTuple_CheckExact(src)) {
        if (readExactContainer(src, out)) return true;
        return readSequence(src, out);
    }
    if (!PySequence_Check(src)) return false;
    if (readFloatBuffer(src, out)) return true;
    return readSequence(src, out);
}

inline PyObject* newFloatList(const std::vector<float>& values) noexcept {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(static_cast<double>(values[i]));
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

}  // namespace speech_dsp_py

namespace nanobind::detail {

template <>
struct type_caster<std::vector<float>> {
    NB_TYPE_CASTER(std::vector<float>, io_name("collections.abc.Sequence[float]", "list[float]"))

    bool from_python(handle src, uint32_t, cleanup_list*) noexcept {
        return speech_dsp_py::loadSampleVector(src.ptr(), value);
    }

    static handle from_cpp(const std::vector<float>& src, rv_policy, cleanup_list*) noexcept {
        return speech_dsp_py::newFloatList(src);
    }
};

template <>
struct type_caster<std::vector<std::vector<float>>> {
    NB_TYPE_CASTER(std::vector<std::vector<float>>,
                   io_name("collections.abc.Sequence[collections.abc.Sequence[float]]", "list[list[float]]"))

    bool from_python(handle src, uint32_t, cleanup_list*) noexcept {
        PyObject* outer = src.ptr();
        if (speech_dsp_py::isTextLike(outer) || !PySequence_Check(outer)) return false;
        std::vector<object> rows;
        if (!speech_dsp_py::fetchItems(outer, rows)) return false;
        try {
            value.clear();
            value.resize(rows.size());
        } catch (...) {
            return false;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!speech_dsp_py::loadSampleVector(rows[i].ptr(), value[i])) return false;
        }
        return true;
    }

    static handle from_cpp(const std::vector<std::vector<float>>& src, rv_policy, cleanup_list*) noexcept {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(src.size()));
        if (list == nullptr) return handle();
        for (size_t i = 0; i < src.size(); ++i) {
            PyObject* row = speech_dsp_py::newFloatList(src[i]);
            if (row == nullptr) {
                Py_DECREF(list);
                return handle();
            }
            PyList_SetItem(list, static_cast<Py_ssize_t>(i), row);
        }
        return list;
    }
};

}  // namespace nanobind::detail
