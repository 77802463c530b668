# Every target sets itself up on a fresh machine: it creates .venv, installs what it needs
# and builds the four packages before it runs.
PYTHON ?= python3
VENV   := .venv
VPY    := $(VENV)/bin/python
STAMP  := $(VENV)/.deps-installed
PIP    := $(VPY) -m pip install --disable-pip-version-check -q

.PHONY: demo test test-matrix bench build clean

$(STAMP): pyproject.toml
	test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(PIP) "scikit-build-core>=0.9" "cmake>=3.26" ninja pytest usd-core
	touch $(STAMP)

# The test build also carries the core self-test submodule (sops._coretest).
build: $(STAMP)
	$(PIP) --no-build-isolation --no-deps --force-reinstall -C cmake.define.OV_TESTING=ON .

demo: build
	$(VPY) examples/demo.py

test: build
	$(VPY) -m pytest tests -q -rs

test-matrix: $(STAMP)
	bash tools/test-matrix.sh

bench: build
	$(VPY) bench/run.py

clean:
	rm -rf build dist .pytest_cache
