"""The built Linux libraries load on the oldest system the studios run (RHEL/Rocky 8: glibc 2.28,
GCC 8's libstdc++ and libgcc_s) and export their module init function only.

Reads the dynamic symbol table of each installed package library (and of the core self-test
extension when it is built) with binutils' objdump.
"""
import importlib.util
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="ELF libraries on Linux only")

# The newest version of each versioned runtime that RHEL/Rocky/Alma 8 provides.
NEWEST = {
    "GLIBC": (2, 28),
    "GLIBCXX": (3, 4, 25),   # GCC 8
    "CXXABI": (1, 3, 11),    # GCC 8
    "GCC": (8, 0, 0),        # libgcc_s of GCC 8 (its newest node is GCC_7.0.0)
}

_SYMBOL = re.compile(r"\s\(?(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9][0-9.]*)\)?\s+(\S+)\s*$")


def package_libraries():
    libs = []
    for name in ("sops", "rops", "lops", "tops"):
        spec = importlib.util.find_spec(name)
        assert spec is not None and spec.origin, "package %s is not installed" % name
        libs.append(pathlib.Path(spec.origin))
    return libs


def built_libraries():
    """The package libraries and the core self-test extension when it is built."""
    return package_libraries() + sorted((ROOT / "build" / "coretest").glob("**/*.so"))


def objdump(option, lib):
    tool = shutil.which("objdump")
    assert tool, "objdump (binutils) is needed to read the symbol versions of %s" % lib
    return subprocess.run([tool, option, str(lib)], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout.splitlines()


def dynamic_symbols(lib):
    if any(line.split()[:1] == ["NEEDED"] and "libasan" in line for line in objdump("-p", lib)):
        pytest.skip("a sanitizer build (make test-sanitize) is not a shipped binary")
    return objdump("-T", lib)


def too_new(lines):
    """(symbol@VERSION, ...) of the versioned references newer than NEWEST allows."""
    found = []
    for line in lines:
        m = _SYMBOL.search(line)
        if m is None:
            continue
        runtime, version, symbol = m.groups()
        if tuple(int(p) for p in version.split(".")) > NEWEST[runtime]:
            found.append("%s@%s_%s" % (symbol, runtime, version))
    return sorted(set(found))


@pytest.mark.parametrize("line, expected", [
    ("0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.33) stat", ["stat@GLIBC_2.33"]),
    ("0000000000000000      DF *UND*\t0000000000000000  GLIBC_2.28  fcntl64", []),
    ("0000000000000000      DF *UND*\t0000000000000000  GLIBCXX_3.4.26 _ZNSt7__cxx1112basic_stringC1Ev",
     ["_ZNSt7__cxx1112basic_stringC1Ev@GLIBCXX_3.4.26"]),
    ("0000000000000000      DF *UND*\t0000000000000000  GLIBCXX_3.4.25 _ZSt4cout", []),
    ("0000000000000000      DF *UND*\t0000000000000000  CXXABI_1.3.13 __cxa_init_primary_exception",
     ["__cxa_init_primary_exception@CXXABI_1.3.13"]),
    ("0000000000000000      DF *UND*\t0000000000000000  GCC_12.0.0  __gcc_nested_func_ptr_created",
     ["__gcc_nested_func_ptr_created@GCC_12.0.0"]),
    ("0000000000000000      DF *UND*\t0000000000000000  GCC_7.0.0   __cpu_indicator_init", []),
    ("0000000000000000 g    DF .text\t0000000000000123  Base        PyInit_sops", []),
])
def test_version_reading(line, expected):
    # The reader sees every form objdump prints: hidden versions in parentheses, runtimes whose
    # version has two or three parts, unversioned symbols.
    assert too_new([line]) == expected


@pytest.mark.parametrize("lib", built_libraries(), ids=lambda p: p.name)
def test_loads_on_glibc_2_28(lib):
    newer = too_new(dynamic_symbols(lib))
    assert not newer, "%s needs newer runtimes than RHEL/Rocky 8 give: %s" % (lib, ", ".join(newer))


@pytest.mark.parametrize("lib", package_libraries(), ids=lambda p: p.name)
def test_exports_init_only(lib):
    # Anything else exported (a C++ runtime copy, header statics as unique symbols) binds across
    # every library loaded into Houdini's process.
    nm = shutil.which("nm")
    assert nm, "nm (binutils) is needed to read the exports of %s" % lib
    out = subprocess.run([nm, "-D", "--defined-only", str(lib)], check=True, stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    exported = [line.split()[-1] for line in out.splitlines() if line.strip()]
    stem = lib.name.split(".")[0]
    assert exported == ["PyInit_%s" % stem], "%s exports %s" % (lib, exported)
