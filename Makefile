# Every target sets itself up on a fresh machine: it creates .venv, installs what it needs
# and builds the four packages before it runs.
PYTHON ?= python3
VENV   := .venv
VPY    := $(VENV)/bin/python
STAMP  := $(VENV)/.deps-installed
PIP    := $(VPY) -m pip install --disable-pip-version-check -q

.PHONY: demo test test-matrix bench build coretest clean

$(STAMP): pyproject.toml
	test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(PIP) "scikit-build-core>=0.9" "cmake>=3.26" ninja pytest usd-core
	touch $(STAMP)

build: $(STAMP)
	$(PIP) --no-build-isolation --no-deps --force-reinstall .

# The core self-test extension (tests/coretest), for the test suite only.
coretest: $(STAMP)
	$(VENV)/bin/cmake -S tests/coretest -B build/coretest -G Ninja -DPython_EXECUTABLE=$(abspath $(VPY)) -DCMAKE_BUILD_TYPE=Release -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) && $(VENV)/bin/cmake --build build/coretest

demo: build
	$(VPY) examples/demo.py

test: build coretest
	$(VPY) -m pytest tests -q -rs

test-matrix: $(STAMP)
	bash tools/test-matrix.sh

bench: build
	$(VPY) bench/run.py

clean:
	rm -rf build dist .pytest_cache
