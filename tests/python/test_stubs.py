import difflib
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import speech_dsp_py

HERE = pathlib.Path(__file__).parent
STUBS = pathlib.Path(speech_dsp_py.__file__).parent / "speech_dsp_py-stubs"
PACKAGE = HERE.parent.parent / "python"


@pytest.mark.parametrize(
    "generated, reference",
    [("__init__.pyi", "speech_dsp_py.pyi.ref"), ("_arrays.pyi", "speech_dsp_py._arrays.pyi.ref")],
)
def test_generated_stubs_match_the_reviewed_reference(generated, reference):
    """A changed signature, default or docstring shows up here as a diff.

    After an intended change, review the diff and copy the build's
    speech_dsp_py-stubs/<generated> over tests/python/<reference>.
    """
    actual_path, reference_path = STUBS / generated, HERE / reference
    assert actual_path.is_file(), f"no stubs beside the module at {actual_path}"
    expected, actual = reference_path.read_text(), actual_path.read_text()
    diff = "".join(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True), str(reference_path), str(actual_path)))
    assert actual == expected, "stubs differ from the reference:\n" + diff


def test_the_package_type_checks_against_the_native_stubs(tmp_path):
    """mypy --strict over the package, the native modules seen through the
    build's stubs: a binding whose stub no longer fits its callers fails here."""
    pytest.importorskip("mypy")
    # mypy reads stub-only packages from site-packages only: the stubs go in as a plain stub package.
    shutil.copytree(STUBS, tmp_path / "speech_dsp_py", ignore=shutil.ignore_patterns("py.typed"))
    cache = pathlib.Path(speech_dsp_py.__file__).parent / "mypy-cache"
    env = dict(os.environ, MYPYPATH=f"{tmp_path}{os.pathsep}{PACKAGE}")
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(cache), "-p", "speech_dsp"],
        capture_output=True, text=True, env=env, cwd=HERE.parent.parent,
    )
    assert done.returncode == 0, done.stdout + done.stderr
