import difflib
import pathlib

import speech_dsp_py

REFERENCE = pathlib.Path(__file__).with_name("speech_dsp_py.pyi.ref")


def test_generated_stubs_match_the_reviewed_reference():
    """A changed signature, default or docstring shows up here as a diff.

    After an intended change, review the diff and copy the build's
    speech_dsp_py-stubs/__init__.pyi over tests/python/speech_dsp_py.pyi.ref.
    """
    generated = pathlib.Path(speech_dsp_py.__file__).parent / "speech_dsp_py-stubs" / "__init__.pyi"
    assert generated.is_file(), f"no stubs beside the module at {generated}"
    expected = REFERENCE.read_text()
    actual = generated.read_text()
    diff = "".join(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True), str(REFERENCE), str(generated)))
    assert actual == expected, "stubs differ from the reference:\n" + diff
