import subprocess
import sys

import speech_dsp_py as sd

INDEX_ORDER = ["WindowType", "window", "dct", "Resample", "FFT", "STFT", "MFCCParams", "MFCC"]


def test_top_level_names_in_index_order():
    # The private submodules of the package speech_dsp come after the index.
    names = [name for name in vars(sd) if not name.startswith("__")]
    assert names == INDEX_ORDER + ["_arrays", "_logbridge"]


def test_module_is_a_single_stable_abi_file():
    assert sd.__file__.endswith("speech_dsp_py.abi3.so")
    assert sd.__doc__ is None
    assert sd.__name__ == "speech_dsp_py"


def test_classes_live_in_the_module():
    for name in INDEX_ORDER:
        obj = getattr(sd, name, None)
        if isinstance(obj, type):
            assert obj.__module__ == "speech_dsp_py"


def test_import_into_isolated_subinterpreter_fails():
    code = r"""
import os
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
interp = interpreters.create()
failure = interpreters.run_string(interp, '''
import os
try:
    import speech_dsp_py
    os.write(1, b"imported" + bytes([10]))
except ImportError as e:
    os.write(1, ("ImportError: " + str(e)).encode() + bytes([10]))
''')
assert failure is None, failure
interpreters.destroy(interp)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("ImportError:"), out.stdout
    assert "subinterpreters" in out.stdout
