"""Checks what the repaired wheel carries and that an older glibc loads it.

Usage: check_wheel.py <wheel> <stub reference> <folder of an older glibc>

One abi3 extension file for CPython 3.12 and later, tagged with the manylinux
platform that auditwheel finds it consistent with, which must be
manylinux_2_28 or older (RHEL 8, Debian 11, Ubuntu 20.04); GCC's OpenMP
runtime bundled under a private name that the extension loads from its own
folder; the package speech_dsp; the stub-only package speech_dsp_py-stubs
with the reviewed stubs; nothing else. Beyond the bundled runtime, the
extension may need only the C/C++ runtime that every manylinux system has.
The older glibc's loader (its ld-linux-x86-64.so.2 and libraries in the
folder) must find every library, symbol version and symbol of the extension
and of the bundled runtime, CPython's symbols aside.
"""

import difflib
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import tomllib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXTENSION = "speech_dsp_py.abi3.so"
STUBS = ("speech_dsp_py-stubs/__init__.pyi", "speech_dsp_py-stubs/_logbridge.pyi", "speech_dsp_py-stubs/_arrays.pyi")
LIBS = "speech_dsp_py.libs/"
BUNDLED_GOMP = re.compile(r"speech_dsp_py\.libs/(libgomp-[0-9a-f]{8}\.so[.0-9]*)")
# Part of every manylinux platform; anything else must be bundled.
SYSTEM_LIBRARIES = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6", "ld-linux-x86-64.so.2",
                    "libpthread.so.0", "libdl.so.2"}
# The newest glibc the wheel may require: that of RHEL 8 and manylinux_2_28.
NEWEST_GLIBC = (2, 28)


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


def exported_symbols(elf_bytes):
    with tempfile.NamedTemporaryFile(suffix=".so") as f:
        f.write(elf_bytes)
        f.flush()
        listed = subprocess.run(["nm", "-D", "--defined-only", f.name], check=True, capture_output=True,
                                text=True).stdout
    return {line.split()[-1] for line in listed.splitlines() if line.strip()}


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


def glibc_of(platform):
    """(2, 28) for manylinux_2_28_x86_64; None for anything else."""
    found = re.fullmatch(r"manylinux_(\d+)_(\d+)_x86_64", platform)
    return (int(found.group(1)), int(found.group(2))) if found else None


def platform_tags(wheel_name, version):
    """The wheel's platform tags: one PEP 600 tag (manylinux_2_<glibc>_x86_64),
    perhaps with its legacy alias (manylinux2014_x86_64 for glibc 2.17)."""
    named = re.fullmatch(rf"speech_dsp_py-{re.escape(version)}-cp312-abi3-([\w.]+)\.whl", wheel_name)
    platforms = named.group(1).split(".") if named else []
    pep600 = [p for p in platforms if glibc_of(p)]
    legacy = re.compile(r"manylinux(1|2010|2014)_x86_64")
    if len(pep600) != 1 or not all(glibc_of(p) or legacy.fullmatch(p) for p in platforms):
        fail(f"wheel is named {wheel_name}, expected speech_dsp_py-{version}-cp312-abi3-"
             "[<legacy alias>.]manylinux_2_<glibc>_x86_64.whl")
    return pep600[0], platforms


def main(wheel_path, reference_path, old_glibc_dir):
    wheel_path = pathlib.Path(wheel_path)
    version = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
    platform, platforms = platform_tags(wheel_path.name, version)
    if consistent_platform(wheel_path) != platform:
        fail(f"auditwheel finds {wheel_path.name} consistent with {consistent_platform(wheel_path)}, not {platform}")
    if glibc_of(platform) > NEWEST_GLIBC:
        fail(f"{platform} needs glibc {'.'.join(map(str, glibc_of(platform)))}: the wheel must install on"
             f" glibc {'.'.join(map(str, NEWEST_GLIBC))} (a module or bundled library uses newer symbol versions)")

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

    tags = [line for line in wheel_meta.splitlines() if line.startswith("Tag: ")]
    if "Root-Is-Purelib: false" not in wheel_meta or sorted(tags) != sorted(f"Tag: cp312-abi3-{p}" for p in platforms):
        fail(f"WHEEL metadata is not that of a {platform} abi3 wheel:\n{wheel_meta}")
    if "Requires-Python: >=3.12" not in metadata:
        fail("METADATA lacks Requires-Python: >=3.12")
    # Unconditional requirements: NumPy only. The command's own packages come
    # with the "cli" extra and nothing else may hide behind an extra.
    requirements = re.findall(r"^Requires-Dist: (.+)$", metadata, re.M)
    plain = [r for r in requirements if "extra ==" not in r]
    extras = sorted(re.split(r"[<>=!~ ;\[]", r)[0] for r in requirements if 'extra == "cli"' in r)
    if [re.split(r"[<>=!~ ;\[]", r)[0] for r in plain] != ["numpy"]:
        fail(f"the wheel should require NumPy and nothing else, requires {plain}")
    if len(extras) + len(plain) != len(requirements) or extras != ["soundfile", "tqdm"]:
        fail(f"the wheel's extras should be cli = soundfile, tqdm, declares {requirements}")
    if "Provides-Extra: cli" not in metadata:
        fail("METADATA lacks Provides-Extra: cli")

    reference = pathlib.Path(reference_path).read_text()
    if stub != reference:
        diff = "".join(difflib.unified_diff(reference.splitlines(True), stub.splitlines(True), "reference", "wheel"))
        fail(f"the wheel's stubs differ from {reference_path}:\n{diff}")

    needed, search = dynamic_section(extension)
    if "libgomp.so.1" in needed or gomp_name not in needed:
        fail(f"{EXTENSION} needs {sorted(needed)}: not the bundled {gomp_name}")
    if "$ORIGIN/speech_dsp_py.libs" not in ":".join(search).split(":"):
        fail(f"{EXTENSION} does not search $ORIGIN/speech_dsp_py.libs (search path {search})")
    # The module carries its own C++ runtime: were any of it exported, another
    # library's C++ code could bind to this copy, or this one to theirs.
    exported = exported_symbols(extension)
    if exported != {"PyInit_speech_dsp_py"}:
        fail(f"{EXTENSION} exports more than its entry point: {sorted(exported - {'PyInit_speech_dsp_py'})[:10]}")
    extra = needed - SYSTEM_LIBRARIES - {gomp_name}
    gomp_needed, _ = dynamic_section(gomp)
    extra |= gomp_needed - SYSTEM_LIBRARIES
    if extra:
        fail(f"the wheel needs {sorted(extra)} beyond the bundled runtime and {sorted(SYSTEM_LIBRARIES)}")
    loader = load_with_old_glibc(extension, gomp_name, gomp, pathlib.Path(old_glibc_dir).resolve())
    print(f"{wheel_path.name}: {len(names)} files; {EXTENSION} needs {', '.join(sorted(needed))}; "
          f"{gomp_name} needs {', '.join(sorted(gomp_needed))}; {loader} loads both")


def load_with_old_glibc(extension, gomp_name, gomp, lib_dir):
    """Has the older glibc's loader map the module with its bundled runtime
    and bind every symbol at once. A library it cannot find, a symbol
    version its glibc lacks or a symbol nobody defines is an error there;
    CPython's own symbols stay unbound, no interpreter being present, and
    their reports prove that binding was tried. Returns the loader's name."""
    loader = lib_dir / "ld-linux-x86-64.so.2"
    with tempfile.TemporaryDirectory() as tmp:
        module = pathlib.Path(tmp) / EXTENSION
        module.write_bytes(extension)
        (pathlib.Path(tmp) / LIBS).mkdir()
        (pathlib.Path(tmp) / LIBS / gomp_name).write_bytes(gomp)
        traced = subprocess.run([str(loader), "--library-path", str(lib_dir), str(module)], capture_output=True,
                                text=True, env={"LD_TRACE_LOADED_OBJECTS": "1", "LD_BIND_NOW": "1", "LD_WARN": "1"})
        report = traced.stdout + traced.stderr
        allowed = (os.path.realpath(tmp), os.path.realpath(lib_dir))
        foreign = [path for path in re.findall(r"=> (\S+) \(0x", report)
                   if not os.path.realpath(path).startswith(allowed)]
    unbound = re.findall(r"undefined symbol: (\S+)", report)
    # Lines of a library found (the vDSO and the loader have no "=>") or of
    # an unbound CPython symbol; any other line is an error.
    problems = [line for line in report.splitlines()
                if line.strip() and not re.fullmatch(r"\s+(\S+ => )?\S+ \(0x[0-9a-f]+\)", line)
                and not re.search(r"undefined symbol: _?Py", line)]
    if problems or foreign:
        fail(f"{loader} cannot load {EXTENSION} with {gomp_name}"
             f"{f' (it took {foreign} from the build machine)' if foreign else ''}:\n" + "\n".join(problems))
    if not unbound:
        fail(f"{loader} reported no unbound CPython symbol: did it bind the symbols at all?\n{report}")
    return f"{os.path.basename(os.path.realpath(loader))}"


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
