"""The vocabularies the package reads from the native side agree with the
names its signatures promise and with the engine's own behaviour."""

import typing

import numpy as np
import pytest

import speech_dsp
import speech_dsp_py
from speech_dsp import _anylength, _inputs, _resampling, _spectral
from speech_dsp_py import _arrays


@pytest.mark.parametrize(
    "literal, table",
    [
        (_spectral.PadMode, _anylength.PAD_MODES),
        (_spectral.PadPosition, _spectral._POSITIONS),
        (_resampling.Quality, _resampling._PRESETS),
    ],
    ids=["pad_mode", "pad", "quality"],
)
def test_every_name_a_signature_promises_has_a_native_value(literal, table):
    assert sorted(typing.get_args(literal)) == sorted(table)


def test_window_kinds_are_the_enumeration_and_every_generator():
    kinds = _inputs.WINDOW_KINDS
    assert list(kinds.values()) == list(range(14))
    for member in speech_dsp_py.WindowType:
        assert kinds[member.name] == member.value
    # Every name reaches the generator of its own kind (distinct windows).
    windows = {name: speech_dsp.window(name, 16).tobytes() for name in kinds}
    assert len(set(windows.values())) == len(kinds)


def test_pad_codes_are_the_engines():
    """The codes reach the engine's padding: centre padding by the code of
    "center" is half a frame on each side, reflect mirrors without the edge."""
    y = np.arange(1, 33, dtype=np.float32)
    code = _spectral._POSITIONS
    mode = _anylength.PAD_MODES
    rect = _inputs.WINDOW_KINDS["rect"]
    centred = _arrays.stft(y[None], 3, 4, rect, code["center"], mode["reflect"], 0.0, 0.0, True, 1)
    # Frame 0 of an 8-point frame centred on sample 0, reflected: 5 4 3 2 | 1 2 3 4.
    assert centred[0, 0, 0].real == 5 + 4 + 3 + 2 + 1 + 2 + 3 + 4
    left = _arrays.stft(y[None], 3, 4, rect, code["left"], mode["constant"], 7.0, 0.0, True, 1)
    assert left[0, 0, 0].real == 8 * 7.0


def test_presets_are_the_engines_and_their_windows_take_their_parameters():
    presets = _resampling._PRESETS
    assert [p.zero_crossings for p in presets.values()] == [64, 32, 16]
    assert {p.table_bits for p in presets.values()} == {9}
    assert {p.window for p in presets.values()} == {_inputs.WINDOW_KINDS["kaiser"]}
    assert [p.window_param for p in presets.values()] == [np.float32(v) for v in (14.769656, 11.6625805, 8.555505)]
    assert [p.cutoff for p in presets.values()] == [np.float32(v) for v in (0.9475937, 0.8987969, 0.85)]


def test_the_best_preset_spelt_out_is_still_the_preset():
    """The documented values, given explicitly, select the two-rate constructor
    as the defaults do (with the classes' floored taps): the engine's floats
    are compared as floats."""
    spelt = _resampling._filter("best", 64, 9, "kaiser", 14.769656, 0.9475937, False, False)
    assert spelt.plain and _resampling._filter("best", None, None, None, None, None, False, False).plain
    assert not _resampling._filter("best", None, None, None, 14.7, None, False, False).plain
    # Exact tap positions take the constructor with every setting.
    assert not _resampling._filter("best", None, None, None, None, None, False, True).plain
