import ctypes
import logging
import os
import pathlib
import sys

import pytest

import speech_dsp_py


@pytest.fixture(scope="session")
def engine():
    """The native shared library, for calling engine functions directly."""
    candidates = []
    if os.environ.get("SPEECH_DSP_LIB"):
        candidates.append(pathlib.Path(os.environ["SPEECH_DSP_LIB"]))
    module_dir = pathlib.Path(speech_dsp_py.__file__).parent
    candidates += [module_dir / "libspeech_dsp.so", module_dir.parent / "libspeech_dsp.so"]
    for path in candidates:
        if path.exists():
            return ctypes.CDLL(str(path))
    pytest.skip("libspeech_dsp.so not found next to the module (set SPEECH_DSP_LIB)")


@pytest.fixture
def log_lines(capfd):
    """Returns the log lines written to stderr since the test started (or the last call).

    The module writes them there only while speech_dsp's routing to logging
    is off, so a test using this switches the routing off for its duration
    when an earlier test imported speech_dsp.
    """
    routed = speech_dsp_py._logbridge.installed()
    if routed:
        speech_dsp_py._logbridge.uninstall()

    def read():
        return [line for line in capfd.readouterr().err.splitlines() if line]

    read()
    yield read
    if routed:
        sys.modules["speech_dsp._logging"].install()


@pytest.fixture
def routed(caplog):
    """speech_dsp's routing to logging on, every level captured; afterwards as before."""
    from speech_dsp import _logging

    was_routed = speech_dsp_py._logbridge.installed()
    _logging.install()
    caplog.set_level(logging.DEBUG, logger=_logging.LOGGER_NAME)
    yield caplog
    if not was_routed:
        _logging.uninstall()


# The sanitizer run (scripts/lib/sanitize.sh) sets SPEECH_DSP_SANITIZED. Its
# processes reserve terabytes of shadow address space at start, so a child
# with a limited address space cannot even start there.
SANITIZED = bool(os.environ.get("SPEECH_DSP_SANITIZED"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "address_space_limit: runs a child in a limited address space (not possible under ASan)"
    )


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    skip = pytest.mark.skip(reason="a limited address space cannot host AddressSanitizer's shadow memory")
    for item in items:
        if "address_space_limit" in item.keywords:
            item.add_marker(skip)
