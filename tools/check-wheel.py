"""Checks the repaired wheel: one binary for every CPython 3.8+ (cp38, abi3) that pip installs on
Linux systems with glibc 2.28 or later and refuses elsewhere (a manylinux tag no newer than
manylinux_2_28), and that auditwheel finds the libraries consistent with that tag.

Usage: python tools/check-wheel.py DIST_DIR   (run with the Python whose venv has auditwheel)
"""
import pathlib
import re
import subprocess
import sys

NEWEST_GLIBC = (2, 28)
LEGACY = {"manylinux1": (2, 5), "manylinux2010": (2, 12), "manylinux2014": (2, 17)}


def glibc_of(platform_tag):
    m = re.match(r"manylinux_(\d+)_(\d+)_", platform_tag)
    if m:
        return int(m.group(1)), int(m.group(2))
    m = re.match(r"(manylinux\d+)_", platform_tag)
    if m and m.group(1) in LEGACY:
        return LEGACY[m.group(1)]
    return None


def check(wheel):
    problems = []
    # name-version-python-abi-platform.whl, platform may hold several tags joined with "."
    parts = wheel.name[:-len(".whl")].split("-")
    python_tag, abi_tag, platforms = parts[-3], parts[-2], parts[-1].split(".")
    if python_tag != "cp38":
        problems.append("python tag is %s, not cp38" % python_tag)
    if abi_tag != "abi3":
        problems.append("ABI tag is %s, not abi3" % abi_tag)
    for tag in platforms:
        glibc = glibc_of(tag)
        if glibc is None:
            problems.append("platform tag %s is not a manylinux tag (pip installs it on any Linux)" % tag)
        elif glibc > NEWEST_GLIBC:
            problems.append("platform tag %s needs glibc %d.%d, newer than 2.28 (RHEL/Rocky 8)" % ((tag,) + glibc))
    shown = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel)], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, universal_newlines=True)
    text = " ".join(shown.stdout.split())
    m = re.search(r'consistent with the following platform tag: "([^"]+)"', text)
    if shown.returncode != 0 or m is None:
        problems.append("auditwheel show gives no platform tag:\n" + shown.stdout)
    else:
        consistent = glibc_of(m.group(1))
        if consistent is None or consistent > NEWEST_GLIBC:
            problems.append("auditwheel: the libraries are consistent with %s only, newer than manylinux_2_28 "
                            "(%s)" % (m.group(1), text[text.find("references"):].split(" This ")[0]))
    return problems


def main(argv):
    dist = pathlib.Path(argv[1] if len(argv) > 1 else "dist")
    wheels = sorted(dist.glob("*.whl"))
    if len(wheels) != 1:
        print("check-wheel: expected one wheel in %s, found %s" % (dist, [w.name for w in wheels] or "none"))
        return 1
    problems = check(wheels[0])
    if problems:
        print("check-wheel: %s FAILS:" % wheels[0].name)
        for p in problems:
            print("  - " + p)
        return 1
    print("check-wheel: %s: cp38, abi3, %s" % (wheels[0].name, wheels[0].name.split("-")[-1][:-4]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
