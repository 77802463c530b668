"""Runs every benchmark of bench/ (bench_*.py) in turn."""
import importlib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

for path in sorted(HERE.glob("bench_*.py")):
    print("==== %s" % path.stem)
    importlib.import_module(path.stem).main()
    print()
