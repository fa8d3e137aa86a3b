"""Checks what the built wheel carries.

Usage: check_wheel.py <wheel> <stub reference>

One abi3 extension file for CPython 3.12 and later, the stub-only package
speech_dsp_py-stubs with the reviewed stubs, the pure-Python package
speech_dsp as in python/speech_dsp/, and nothing else; the extension
may need only the C/C++ runtime and the OpenMP runtime of the system.
"""

import difflib
import pathlib
import re
import subprocess
import sys
import tempfile
import tomllib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXTENSION = "speech_dsp_py.abi3.so"
STUB = "speech_dsp_py-stubs/__init__.pyi"
PACKAGE = sorted(
    f"speech_dsp/{p.name}" for p in (ROOT / "python" / "speech_dsp").iterdir() if p.suffix in (".py", ".typed")
)
# What a user's system must provide: libgomp (GCC's OpenMP runtime, package
# libgomp1 on Debian/Ubuntu) and the C/C++ runtime every Python has.
SYSTEM_LIBRARIES = {"libgomp.so.1", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"}


def fail(message):
    sys.exit(f"check_wheel: {message}")


def needed_libraries(extension_bytes):
    with tempfile.NamedTemporaryFile(suffix=".so") as f:
        f.write(extension_bytes)
        f.flush()
        dynamic = subprocess.run(["readelf", "-d", f.name], check=True, capture_output=True, text=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))


def main(wheel_path, reference_path):
    wheel_path = pathlib.Path(wheel_path)
    version = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
    expected_name = f"speech_dsp_py-{version}-cp312-abi3-linux_x86_64.whl"
    if wheel_path.name != expected_name:
        fail(f"wheel is named {wheel_path.name}, expected {expected_name}")

    dist_info = f"speech_dsp_py-{version}.dist-info/"
    with zipfile.ZipFile(wheel_path) as wheel:
        names = wheel.namelist()
        expected = [EXTENSION, STUB, *PACKAGE]
        unexpected = [n for n in names if n not in expected and not n.startswith(dist_info)]
        missing = [n for n in expected if n not in names]
        if unexpected or missing:
            fail(f"unexpected members {unexpected}, missing members {missing}")
        wheel_meta = wheel.read(dist_info + "WHEEL").decode()
        metadata = wheel.read(dist_info + "METADATA").decode()
        stub = wheel.read(STUB).decode()
        extension = wheel.read(EXTENSION)

    if "Root-Is-Purelib: false" not in wheel_meta or "Tag: cp312-abi3-linux_x86_64" not in wheel_meta:
        fail(f"WHEEL metadata is not that of a platform abi3 wheel:\n{wheel_meta}")
    if "Requires-Python: >=3.12" not in metadata:
        fail("METADATA lacks Requires-Python: >=3.12")

    reference = pathlib.Path(reference_path).read_text()
    if stub != reference:
        diff = "".join(difflib.unified_diff(reference.splitlines(True), stub.splitlines(True), "reference", "wheel"))
        fail(f"the wheel's stubs differ from {reference_path}:\n{diff}")

    needed = needed_libraries(extension)
    extra = needed - SYSTEM_LIBRARIES
    if extra:
        fail(f"{EXTENSION} needs {sorted(extra)} beyond the documented {sorted(SYSTEM_LIBRARIES)}")
    print(f"{wheel_path.name}: {len(names)} files; {EXTENSION} needs {', '.join(sorted(needed))}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
