#!/usr/bin/env bash
# Builds the abi3 wheel once and runs the test suite under every CPython 3.8 to 3.13 found
# on this machine (pyenv's versions first, then python3.N on PATH). Tests that need pxr
# skip where usd-core cannot be installed for that version. Each venv keeps the pip it comes with
# (23.0 on 3.8 to 3.10): the commands here use only options that pip knows. The core self-test
# extension is the abi3 build in build/coretest (make coretest, which make test-matrix runs
# first), which every interpreter loads.
set -u
cd "$(dirname "$0")/.."
root=$PWD
main_py=$root/.venv/bin/python

rm -rf build/wheelhouse
"$main_py" -m pip wheel --disable-pip-version-check -q --no-build-isolation --no-deps \
    -w build/wheelhouse . || { echo "matrix: wheel build failed"; exit 1; }
wheel=$(ls build/wheelhouse/*.whl | head -n 1)
echo "matrix: one wheel for every version: $(basename "$wheel")"

find_python() {
    local minor=$1 candidate
    for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3."$minor".*/bin/python3."$minor"; do
        [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    candidate=$(command -v "python3.$minor" 2>/dev/null) && [ -n "$candidate" ] && { echo "$candidate"; return 0; }
    return 1
}

ran=() absent=() failed=()
for minor in 8 9 10 11 12 13; do
    ver=3.$minor
    py=$(find_python "$minor") || { absent+=("$ver"); echo "matrix: CPython $ver not found"; continue; }
    venv=build/matrix/$ver
    if [ ! -x "$venv/bin/python" ]; then
        "$py" -m venv "$venv" || { failed+=("$ver(venv)"); continue; }
    fi
    vpy=$venv/bin/python
    $vpy -m pip install --disable-pip-version-check -q pytest hypothesis || { failed+=("$ver(test tools)"); continue; }
    $vpy -m pip install --disable-pip-version-check -q usd-core \
        || echo "matrix: usd-core not installable for $ver: its tests skip"
    $vpy -m pip install --disable-pip-version-check -q --no-deps --force-reinstall "$wheel" \
        || { failed+=("$ver(install)"); continue; }
    echo "matrix: ---- CPython $ver ($("$vpy" -c 'import sys; print(sys.version.split()[0])'))"
    (cd "$root" && "$vpy" -m pytest tests -q -rsx -p no:cacheprovider)
    rc=$?
    if [ $rc -eq 0 ]; then ran+=("$ver"); else failed+=("$ver"); fi
done

echo "matrix: passed on: ${ran[*]:-none}"
echo "matrix: absent:    ${absent[*]:-none}"
echo "matrix: failed on: ${failed[*]:-none}"
[ ${#failed[@]} -eq 0 ] && [ ${#ran[@]} -gt 0 ]
