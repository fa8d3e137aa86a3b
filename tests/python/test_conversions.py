"""Sample-vector and frame-matrix conversions: the fast paths accept, refuse and
produce exactly what the element-wise sequence conversion does."""

import array
import fractions
import math
import struct

import numpy as np
import pytest

import speech_dsp_convert_probe as probe

# numpy warns on every masked element that float() turns into NaN.
pytestmark = pytest.mark.filterwarnings("ignore:Warning. converting a masked element to nan")


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 7


class UserSequence:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class BrokenSequence(UserSequence):
    def __getitem__(self, i):
        if i == 1:
            raise RuntimeError("broken")
        return self.items[i]


class NegativeLength(UserSequence):
    def __len__(self):
        return -1


class ListSubclass(list):
    pass


class DoublingArray(np.ndarray):
    """An ndarray whose items are not its buffer's values."""

    def __getitem__(self, i):
        return 2 * np.ndarray.__getitem__(self, i)


class NegatingArray(array.array):
    def __getitem__(self, i):
        return -super().__getitem__(i)


class PlainArraySubclass(np.ndarray):
    pass


def masked():
    # Masked samples are NaN element by element; the buffer holds their hidden values.
    return np.ma.masked_array([1.0, 2.0, 3.0, 4.0], mask=[0, 1, 0, 1])


ACCEPTED = {
    "floats": [0.1, -2.5, 1e-30, 3.4e38, 1e300, -1e300, float("inf"), float("nan"), -0.0],
    "ints": [0, 1, -7, 2**40, True, False],
    "mixed_objects": [FloatLike(), IndexLike(), fractions.Fraction(1, 3), np.float32(0.1), np.int64(5)],
    "empty_list": [],
    "tuple": (0.1, 0.2, 0.3),
    "range": range(-3, 10),
    "list_subclass": ListSubclass([0.1, 0.7]),
    "user_sequence": UserSequence([0.25, 1, 0.1]),
    "bytearray": bytearray(b"\x00\x01\xff"),
    "array_f": array.array("f", [0.1, 0.2, -3.0]),
    "array_d": array.array("d", [0.1, 0.2, -3.0, 1e300]),
    "array_i": array.array("i", [1, 2, 3]),
    "memoryview_d": memoryview(array.array("d", [0.1, 1.5])),
    "numpy_f32": np.linspace(-1, 1, 101, dtype=np.float32),
    "numpy_f64": np.linspace(-1, 1, 101) * math.pi,
    "numpy_f64_strided": (np.arange(40, dtype=np.float64) * 0.1)[::3],
    "numpy_f64_big_endian": np.arange(5, dtype=">f8") * 0.1,
    "numpy_int": np.arange(6, dtype=np.int32),
    "numpy_empty": np.zeros(0),
    # Subclasses convert element-wise even when their buffer would do.
    "numpy_masked": masked(),
    "numpy_masked_f32": np.ma.masked_array(np.arange(3, dtype=np.float32), mask=[1, 0, 0]),
    "numpy_subclass_getitem": np.arange(4, dtype=np.float64).view(DoublingArray),
    "numpy_subclass_plain": np.arange(4, dtype=np.float32).view(PlainArraySubclass),
    "array_subclass_getitem": NegatingArray("d", [0.5, 1.5]),
    "memoryview_f": memoryview(array.array("f", [0.1, 2.5])),
}

REFUSED = {
    "str": "0.1",
    "bytes": b"\x00\x01",
    "none": None,
    "float": 1.5,
    "dict": {0: 1.0},
    "set": {1.0, 2.0},
    "generator": (x for x in [1.0, 2.0]),
    "element_str": [0.1, "0.2"],
    "element_none": [0.1, None],
    "element_list": [0.1, [0.2]],
    "tuple_element_str": (0.1, "x"),
    "broken_getitem": BrokenSequence([0.1, 0.2, 0.3]),
    "negative_length": NegativeLength([0.1]),
    "numpy_2d": np.zeros((2, 3)),
    "numpy_0d": np.float64(1.0).reshape(()),
}


def bits(values):
    return [struct.pack("<d", v) for v in values]


def test_layout_probe_enables_the_direct_reads_here():
    # CPython 3.12 and 3.13 have the layouts the direct reads assume: a probe
    # that fails here would silently lose the fast path.
    assert probe.object_layout() == (True, True, True)


FLOAT_CONTAINERS = {
    "list": [0.1, -2.5, 1e-30, 3.4e38, 1e300, -1e300, float("inf"), float("nan"), -0.0, 5e-324],
    "tuple": (0.1, -0.0, float("-inf"), 1e-45, 2.0**-149),
    "empty_list": [],
    "empty_tuple": (),
}


@pytest.mark.parametrize("data", FLOAT_CONTAINERS.values(), ids=FLOAT_CONTAINERS.keys())
def test_direct_reads_equal_the_api_reads(data):
    assert bits(probe.fast_samples(data)) == bits(probe.api_samples(data))


@pytest.mark.parametrize("data", [[0.5, 1], (0.5, FloatLike()), [0.5, np.float64(0.25)]], ids=["int", "float_like", "np"])
def test_exact_read_stops_at_the_first_item_that_is_not_an_exact_float(data):
    assert probe.api_samples(data) is None
    assert bits(probe.fast_samples(data)) == bits(probe.stock_samples(data))


@pytest.mark.parametrize("data", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_accepted_like_elementwise(data):
    fast = probe.fast_samples(data)
    assert type(fast) is list and all(type(v) is float for v in fast)
    assert bits(fast) == bits(probe.stock_samples(data))


@pytest.mark.parametrize("data", REFUSED.values(), ids=REFUSED.keys())
def test_refused_like_elementwise(data):
    with pytest.raises(TypeError):
        probe.fast_samples(data)
    with pytest.raises(TypeError):
        probe.stock_samples(data)


@pytest.mark.parametrize("convert", [probe.fast_samples, probe.fast_frames], ids=["samples", "frame_rows"])
def test_masked_samples_become_nan_not_hidden_data(convert):
    values = convert(masked()) if convert is probe.fast_samples else convert([masked()])[0]
    assert values[0::2] == [1.0, 3.0]
    assert all(math.isnan(v) for v in values[1::2])


def test_float64_rounds_to_nearest_float32():
    values = np.random.default_rng(1).standard_normal(1000) * 1e3
    expected = values.astype(np.float32).astype(np.float64)
    for data in (values, list(values), tuple(values), array.array("d", values)):
        assert np.array_equal(probe.fast_samples(data), expected)


MATRICES = {
    "lists": [[0.1, 0.2], [0.3], []],
    "tuple_of_arrays": (np.arange(3, dtype=np.float32), np.arange(2) * 0.1),
    "numpy_2d": np.arange(12, dtype=np.float64).reshape(3, 4) * 0.1,
    "empty": [],
    "rows_of_ranges": [range(3), range(5)],
    "masked_rows": (masked(), np.arange(2.0).view(DoublingArray)),
}

REFUSED_MATRICES = {
    "flat_list": [0.1, 0.2],
    "str_rows": ["ab", "cd"],
    "bytes_row": [b"ab"],
    "none_row": [[0.1], None],
    "str": "abc",
    "numpy_1d": np.zeros(3),
}


@pytest.mark.parametrize("data", MATRICES.values(), ids=MATRICES.keys())
def test_matrix_accepted_like_elementwise(data):
    fast = probe.fast_frames(data)
    stock = probe.stock_frames(data)
    assert [bits(row) for row in fast] == [bits(row) for row in stock]
    assert all(type(row) is list for row in fast)


@pytest.mark.parametrize("data", REFUSED_MATRICES.values(), ids=REFUSED_MATRICES.keys())
def test_matrix_refused(data):
    with pytest.raises(TypeError):
        probe.fast_frames(data)


def test_results_are_new_lists():
    source = [0.5, 0.25]
    result = probe.fast_samples(source)
    assert result == source and result is not source


def test_large_input_round_trips():
    data = np.random.default_rng(2).standard_normal(1_000_003).astype(np.float32)
    assert np.array_equal(np.asarray(probe.fast_samples(data), dtype=np.float32), data)
    assert np.array_equal(np.asarray(probe.fast_samples(data.tolist()), dtype=np.float32), data)


class Mutator:
    """An element whose __float__ changes the list that holds it."""

    def __init__(self, target, action):
        self.target = target
        self.action = action

    def __float__(self):
        self.action(self.target)
        return 1.0


@pytest.mark.parametrize(
    "action,expected",
    [
        (lambda items: items.clear(), [0.5, 1.0, 0.25, 0.125]),
        (lambda items: items.extend([0.0] * 1000), [0.5, 1.0, 0.25, 0.125]),
        (lambda items: items.__setitem__(slice(2, None), [9.0, 9.0]), [0.5, 1.0, 0.25, 0.125]),
    ],
)
@pytest.mark.parametrize("convert", [probe.fast_samples, probe.stock_samples])
def test_list_mutated_during_conversion(action, expected, convert):
    # Elements are fetched before any is converted, so a __float__ that
    # changes the list does not change the result.
    items = [0.5, None, 0.25, 0.125]
    items[1] = Mutator(items, action)
    assert convert(items) == expected
