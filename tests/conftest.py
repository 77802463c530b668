import sys, pathlib; ROOT = pathlib.Path(__file__).resolve().parents[1]; sys.path[:0] = [str(ROOT / 'support'), str(ROOT / 'hostsim')]
