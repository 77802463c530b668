"""The benchmark: for every job kind, what the system adds to the calls it has to make.

    python bench/run.py [--repeat R] [name ...]      (make bench runs them all)

For each scenario, at N and 2N: the wall time of the operation, its floor (the outside calls alone,
see harness.py), the system's own share (wall - floor, as a share of the floor) and the growth when
the scene doubles (wall at 2N / wall at N), against the goal: an own share of at most 10 % of the
floor and a growth of at most 2.1x. A name given on the command line runs the scenarios whose
name contains it; --repeat sets how many runs each figure is the best of (default 5).
"""
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path[:0] = [str(ROOT / "support"), str(ROOT / "hostsim"), str(HERE)]

import harness  # noqa: E402

MODULES = ("bench_sops", "bench_rops", "bench_lops", "bench_tops")


def scenarios():
    import importlib
    found = []
    for name in MODULES:
        found.extend(importlib.import_module(name).SCENARIOS)
    return found


def main(argv):
    repeat = harness.REPEAT
    if argv[:1] == ["--repeat"]:
        repeat, argv = int(argv[1]), argv[2:]
    chosen = [s for s in scenarios() if not argv or any(a.lower() in s.name.lower() for a in argv)]
    if not chosen:
        sys.exit("no scenario matches %s" % " ".join(argv))
    print("Benchmark: per scenario the wall time, the floor (the calls into Houdini, USD, the submitter's")
    print("modules and Python's path and pattern steps that the operation has to make, replayed alone),")
    print("the system's own share (wall - floor) and the growth when the scene doubles.")
    print("Goal: own share at most %d %% of the floor, growth at most %.1fx.  Times are the best of %d runs."
          % (harness.GOAL_OWN * 100, harness.GOAL_GROWTH, repeat))
    results = []
    for scenario in chosen:
        t0 = time.perf_counter()
        result = harness.run(scenario, repeat)
        results.append(result)
        print()
        print(harness.report(result))
        print("   (%.0f s)" % (time.perf_counter() - t0))
    print()
    print(harness.summary(results))


if __name__ == "__main__":
    main(sys.argv[1:])
