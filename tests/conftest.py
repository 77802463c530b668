import os, sys, pathlib

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The stand-ins, the support modules and the core self-test extension (built by `make test`
# into build/coretest, or wherever OV_CORETEST_DIR names).
sys.path[:0] = [str(ROOT / 'support'), str(ROOT / 'hostsim'),
                os.environ.get('OV_CORETEST_DIR') or str(ROOT / 'build' / 'coretest')]
