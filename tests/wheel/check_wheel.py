"""Checks what the repaired wheel carries.

Usage: check_wheel.py <wheel> <stub reference>

One abi3 extension file for CPython 3.12 and later, tagged with the manylinux
platform that auditwheel finds it consistent with; GCC's OpenMP runtime
bundled under a private name that the extension loads from its own folder;
the package speech_dsp; the stub-only package speech_dsp_py-stubs with the
reviewed stubs; nothing else. Beyond the bundled runtime, the extension may
need only the C/C++ runtime that every manylinux system has.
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
STUBS = ("speech_dsp_py-stubs/__init__.pyi", "speech_dsp_py-stubs/_logbridge.pyi")
LIBS = "speech_dsp_py.libs/"
BUNDLED_GOMP = re.compile(r"speech_dsp_py\.libs/(libgomp-[0-9a-f]{8}\.so[.0-9]*)")
# Part of every manylinux platform; anything else must be bundled.
SYSTEM_LIBRARIES = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6", "ld-linux-x86-64.so.2"}


def fail(message):
    sys.exit(f"check_wheel: {message}")


def dynamic_section(elf_bytes):
    with tempfile.NamedTemporaryFile(suffix=".so") as f:
        f.write(elf_bytes)
        f.flush()
        dynamic = subprocess.run(["readelf", "-d", f.name], check=True, capture_output=True, text=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    search = re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]+)\]", dynamic)
    return needed, search


def consistent_platform(wheel_path):
    out = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel_path)], check=True,
                         capture_output=True, text=True).stdout
    found = re.search(r'consistent with the following platform tag: "([^"]+)"', " ".join(out.split()))
    if not found:
        fail(f"auditwheel show gives no platform tag:\n{out}")
    return found.group(1)


def package_files():
    package = ROOT / "python" / "speech_dsp"
    return {f"speech_dsp/{p.relative_to(package).as_posix()}" for p in package.rglob("*")
            if p.is_file() and "__pycache__" not in p.parts}


def main(wheel_path, reference_path):
    wheel_path = pathlib.Path(wheel_path)
    version = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
    named = re.fullmatch(rf"speech_dsp_py-{re.escape(version)}-cp312-abi3-(manylinux_2_\d+_x86_64)\.whl",
                         wheel_path.name)
    if not named:
        fail(f"wheel is named {wheel_path.name}, expected speech_dsp_py-{version}-cp312-abi3-manylinux_2_<glibc>_x86_64.whl")
    platform = named.group(1)
    if consistent_platform(wheel_path) != platform:
        fail(f"auditwheel finds {wheel_path.name} consistent with {consistent_platform(wheel_path)}, not {platform}")

    dist_info = f"speech_dsp_py-{version}.dist-info/"
    with zipfile.ZipFile(wheel_path) as wheel:
        names = [n for n in wheel.namelist() if not n.endswith("/")]
        bundled = [n for n in names if n.startswith(LIBS)]
        if len(bundled) != 1 or not BUNDLED_GOMP.fullmatch(bundled[0]):
            fail(f"expected exactly the OpenMP runtime in {LIBS}, found {bundled}")
        gomp_name = BUNDLED_GOMP.fullmatch(bundled[0]).group(1)
        expected = {EXTENSION, *STUBS, *package_files(), bundled[0]}
        unexpected = sorted(n for n in names if n not in expected and not n.startswith(dist_info))
        missing = sorted(expected - set(names))
        if unexpected or missing:
            fail(f"unexpected members {unexpected}, missing members {missing}")
        wheel_meta = wheel.read(dist_info + "WHEEL").decode()
        metadata = wheel.read(dist_info + "METADATA").decode()
        stub = wheel.read(STUBS[0]).decode()
        extension = wheel.read(EXTENSION)
        gomp = wheel.read(bundled[0])

    if "Root-Is-Purelib: false" not in wheel_meta or f"Tag: cp312-abi3-{platform}" not in wheel_meta.splitlines():
        fail(f"WHEEL metadata is not that of a {platform} abi3 wheel:\n{wheel_meta}")
    if "Requires-Python: >=3.12" not in metadata:
        fail("METADATA lacks Requires-Python: >=3.12")
    requirements = re.findall(r"^Requires-Dist: (\S+)", metadata, re.M)
    if [re.split(r"[<>=!~ ;\[]", r)[0] for r in requirements] != ["numpy"]:
        fail(f"the wheel should require NumPy and nothing else, requires {requirements}")

    reference = pathlib.Path(reference_path).read_text()
    if stub != reference:
        diff = "".join(difflib.unified_diff(reference.splitlines(True), stub.splitlines(True), "reference", "wheel"))
        fail(f"the wheel's stubs differ from {reference_path}:\n{diff}")

    needed, search = dynamic_section(extension)
    if "libgomp.so.1" in needed or gomp_name not in needed:
        fail(f"{EXTENSION} needs {sorted(needed)}: not the bundled {gomp_name}")
    if "$ORIGIN/speech_dsp_py.libs" not in ":".join(search).split(":"):
        fail(f"{EXTENSION} does not search $ORIGIN/speech_dsp_py.libs (search path {search})")
    extra = needed - SYSTEM_LIBRARIES - {gomp_name}
    gomp_needed, _ = dynamic_section(gomp)
    extra |= gomp_needed - SYSTEM_LIBRARIES
    if extra:
        fail(f"the wheel needs {sorted(extra)} beyond the bundled runtime and {sorted(SYSTEM_LIBRARIES)}")
    print(f"{wheel_path.name}: {len(names)} files; {EXTENSION} needs {', '.join(sorted(needed))}; "
          f"{gomp_name} needs {', '.join(sorted(gomp_needed))}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
