// Exact lists and tuples of exact floats, read without the per-item API calls.
//
// Why it exists: under the stable ABI, PyListObject, PyTupleObject and
// PyFloatObject are opaque, and reading a list of floats through
// PyList_GetItem and PyFloat_AsDouble costs two calls per item. Reading the
// item array and the float values straight from the objects is 1.1-1.6x
// faster on that read, which is about a seventh of MFCC(...).compute() on a
// list of ten seconds of audio (bench/bench_convert.py shows both reads).
//
// Why it is safe:
// - No layout is assumed. At first use a probe builds a list, a tuple and
//   three floats through the API and checks that the direct reads return
//   what PyList_GetItem, PyTuple_GetItem and the probe's own doubles say.
//   Each direct read is enabled only if its check passes; otherwise the API
//   calls serve, so an interpreter with other layouts is slower, never wrong.
// - The layouts read are the ones every CPython 3 has had: the item pointer
//   (list) or the item array (tuple) right after the variable-size header,
//   the double right after the object header. The probe passes on CPython
//   3.12 and 3.13, the versions the module is built and tested for (a test
//   says so). If a later CPython moved them, the probe reads at most eight
//   bytes past the headers of objects it created itself, then turns the
//   direct reads off.
// - Only exact list, tuple and float types take this path (subclasses may
//   override item access), and nothing in the loop runs Python code, so with
//   the interpreter lock held the container cannot change under it. The
//   first item that is not an exact float ends the read and the caller
//   converts the unchanged container through the general path. Free-threaded
//   builds, where another thread could resize a list meanwhile, do not load
//   stable-ABI modules.
#pragma once

#include <nanobind/nanobind.h>

#include <cstring>
#include <vector>

namespace speech_dsp_py {

struct ObjectLayout {
    bool floatValue = false;
    bool listItems = false;
    bool tupleItems = false;

    // The direct reads this interpreter passed the probe for (probed once).
    static const ObjectLayout& current() noexcept {
        static const ObjectLayout layout = probe();
        return layout;
    }

    // The API calls only: the probe's fallback.
    static constexpr ObjectLayout none() noexcept { return ObjectLayout{}; }

    static double floatValueOf(PyObject* f) noexcept {
        double value;
        std::memcpy(&value, reinterpret_cast<const char*>(f) + sizeof(PyObject), sizeof value);
        return value;
    }

    static PyObject* const* listItemsOf(PyObject* list) noexcept {
        PyObject** items;
        std::memcpy(&items, reinterpret_cast<const char*>(list) + sizeof(PyVarObject), sizeof items);
        return items;
    }

    static PyObject* const* tupleItemsOf(PyObject* tuple) noexcept {
        return reinterpret_cast<PyObject* const*>(reinterpret_cast<const char*>(tuple) + sizeof(PyVarObject));
    }

private:
    static ObjectLayout probe() noexcept {
        ObjectLayout layout;
        const double samples[3] = {-1234.5678, 0.1, 6.02e23};
        PyObject* list = PyList_New(3);
        PyObject* tuple = PyTuple_New(3);
        if (list != nullptr && tuple != nullptr) {
            bool floats = true, listOk = true, tupleOk = true;
            for (Py_ssize_t i = 0; i < 3; ++i) {
                PyObject* f = PyFloat_FromDouble(samples[i]);
                if (f == nullptr) {
                    floats = listOk = tupleOk = false;
                    break;
                }
                Py_INCREF(f);
                PyList_SetItem(list, i, f);
                PyTuple_SetItem(tuple, i, f);
                floats = floats && floatValueOf(f) == samples[i];
            }
            for (Py_ssize_t i = 0; i < 3 && listOk; ++i) listOk = listItemsOf(list)[i] == PyList_GetItem(list, i);
            for (Py_ssize_t i = 0; i < 3 && tupleOk; ++i)
                tupleOk = tupleItemsOf(tuple)[i] == PyTuple_GetItem(tuple, i);
            layout = ObjectLayout{floats, floats && listOk, floats && tupleOk};
        }
        Py_XDECREF(list);
        Py_XDECREF(tuple);
        PyErr_Clear();
        return layout;
    }
};

// Reads `count` items that are all exact floats; false at the first other item.
template <typename ItemAt>
bool readExactFloats(Py_ssize_t count, ItemAt itemAt, bool directFloats, std::vector<float>& out) noexcept {
    try {
        out.resize(static_cast<size_t>(count));
    } catch (...) {
        return false;
    }
    float* dst = out.data();
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = itemAt(i);
        if (Py_TYPE(item) != &PyFloat_Type) return false;
        dst[i] = static_cast<float>(directFloats ? ObjectLayout::floatValueOf(item) : PyFloat_AsDouble(item));
    }
    return true;
}

// Reads an exact list or tuple that holds only exact floats; false (the
// container untouched) when it holds anything else.
inline bool readExactContainer(PyObject* src, std::vector<float>& out,
                               const ObjectLayout& layout = ObjectLayout::current()) noexcept {
    const bool direct = layout.floatValue;
    if (PyList_CheckExact(src)) {
        const Py_ssize_t count = PyList_Size(src);
        if (layout.listItems) {
            PyObject* const* items = ObjectLayout::listItemsOf(src);
            return readExactFloats(count, [items](Py_ssize_t i) { return items[i]; }, direct, out);
        }
        return readExactFloats(count, [src](Py_ssize_t i) { return PyList_GetItem(src, i); }, direct, out);
    }
    const Py_ssize_t count = PyTuple_Size(src);
    if (layout.tupleItems) {
        PyObject* const* items = ObjectLayout::tupleItemsOf(src);
        return readExactFloats(count, [items](Py_ssize_t i) { return items[i]; }, direct, out);
    }
    return readExactFloats(count, [src](Py_ssize_t i) { return PyTuple_GetItem(src, i); }, direct, out);
}

}  // namespace speech_dsp_py
