"""Timing helpers for the benchmark: wall time against the floor.

The floor of an operation is the time of the outside calls alone: every call that the
system's C++ makes into the stand-ins (hou, pdg, husd) and the support modules (utility,
constants, WarningTypes). It is measured by recording those calls once (every function,
method, static method and property getter of those modules is wrapped; only calls made
from outside them are kept, and each item taken from an iterator that such a call returned
is logged where it was taken) and replaying the record in the same order. What the operation
takes beyond the floor is the system's own share.

Each entry also notes how the call was reached: through the object's attribute (obj.name(...),
obj.name) or as a function called directly (a module's function, or a type's function called
with the object).

Three replays: `replayer` runs the record in a plain loop, every call made directly, the loop's
own cost (a fraction of a microsecond per call) counted in the floor; `straight_replayer` runs it
as generated straight-line code, one line per call; `c_replayer` runs it from C (the test build's
sops._coretest), through the core layer's call functions as the system's C++ makes them. The
last two can reach each call the way the caller did and leave almost nothing but the calls.
"""
import gc
import importlib
import sys
import time
import types

OUTSIDE = ("hou", "pdg", "husd", "utility", "constants", "WarningTypes", "houscene")
DUNDERS = {"__init__", "__hash__", "__eq__", "__ne__", "__iter__", "__len__", "__getitem__", "__contains__", "__bool__",
           "__call__", "__or__", "__ior__"}
SYSTEM = ("sops", "rops", "lops", "tops")


def _outside_modules():
    return [m for name, m in list(sys.modules.items())
            if m is not None and name.split(".")[0] in OUTSIDE]


class _Next:
    """Log entry marker: take the next item from the iterator of an earlier entry."""

    def __repr__(self):
        return "NEXT"


NEXT = _Next()


class _Method:
    """A wrapped method as a class attribute: through an instance, the wrapper that logs the call
    as looked up on it; through the class, the wrapper that logs a direct call."""

    def __init__(self, direct, looked_up):
        self.direct = direct
        self.looked_up = looked_up

    def __get__(self, obj, owner=None):
        return self.direct if obj is None else types.MethodType(self.looked_up, obj)


class _Recorder:
    def __init__(self):
        self.log = []
        self.depth = 0
        self.undo = []
        self.replaced = {}
        self.patched = set()

    def wrap(self, fn, iterates=False, via=None):
        """fn wrapped to log its calls; its generator results (or, with iterates, any result)
        are handed back through a generator that logs each item taken. via, when given, is how
        the caller reached fn: ("method", name) or ("property", name), looked up on the first
        argument."""
        key = (id(fn), via)
        if key in self.replaced:
            return self.replaced[key]
        rec = self

        def wrapper(*args, **kwargs):
            if rec.depth:
                return fn(*args, **kwargs)
            entry = [fn, args, kwargs, 0, via]
            rec.log.append(entry)
            rec.depth += 1
            try:
                result = fn(*args, **kwargs)
            finally:
                rec.depth -= 1
            if iterates or isinstance(result, types.GeneratorType):
                # The work of an iterator happens while it is iterated: log each item taken,
                # where it is taken, so that the replay takes it at the same point.
                return rec.counting(result, entry)
            return result

        wrapper.__wrapped__ = fn
        self.replaced[key] = wrapper
        return wrapper

    def method(self, fn, name, iterates=False):
        """A class attribute in place of the method fn: a call through an instance (obj.name())
        is logged as looked up there, a call of the function reached through the class (the
        type's function called with the object) as a direct call."""
        return _Method(self.wrap(fn, iterates), self.wrap(fn, iterates, ("method", name)))

    def counting(self, iterator, entry):
        rec = self
        for item in iterator:
            entry[3] += 1
            if not rec.depth:
                rec.log.append([NEXT, entry, None, 0, None])
            yield item

    def patch(self, owner, name, value):
        self.undo.append((owner, name, owner.__dict__[name] if isinstance(owner, type) else vars(owner)[name]))
        setattr(owner, name, value)

    def __enter__(self):
        originals = {}
        for module in _outside_modules():
            for name, value in list(vars(module).items()):
                if isinstance(value, types.FunctionType) and value.__module__ == module.__name__:
                    originals[id(value)] = value
                    self.patch(module, name, self.wrap(value))
                elif isinstance(value, type) and value.__module__ == module.__name__:
                    self._patch_class(value)
        # Names that the system's modules bound at import time.
        for name, module in list(sys.modules.items()):
            if module is None or name.split(".")[0] not in SYSTEM or "." not in name:
                continue
            for key, value in list(vars(module).items()):
                if id(value) in originals:
                    self.patch(module, key, self.replaced[(id(value), None)])
        return self

    def _patch_class(self, cls):
        # A class that two modules name (a package and its submodule) is patched once: a second
        # pass would wrap the wrappers, whose replay would then log again.
        if cls in self.patched:
            return
        self.patched.add(cls)
        for name, value in list(vars(cls).items()):
            if name.startswith("__") and name not in DUNDERS:
                continue
            if isinstance(value, types.FunctionType):
                # Special methods are reached through the type's slots (len(x), x == y), never
                # looked up on the object: they are logged as direct calls.
                self.patch(cls, name, self.wrap(value) if name.startswith("__") else self.method(value, name))
            elif isinstance(value, staticmethod):
                self.patch(cls, name, staticmethod(self.wrap(value.__func__)))
            elif isinstance(value, property) and value.fget is not None:
                self.patch(cls, name, property(self.wrap(value.fget, via=("property", name)), value.fset, value.fdel,
                                               value.__doc__))
            elif isinstance(value, type) and value.__module__ == cls.__module__:
                self._patch_class(value)

    def __exit__(self, *exc):
        for owner, name, value in reversed(self.undo):
            setattr(owner, name, value)
        return False


def best_of(fn, repeat=5):
    times = []
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
        finally:
            gc.enable()
    return min(times)


def replayer(log):
    """A function that makes the recorded calls again, in order, in a loop. Calls without keywords
    are made without a keyword dictionary, as the C++ makes them (the USD bindings take a slower
    way for any dictionary, even an empty one). Items of returned iterators are taken where the
    record took them."""
    steps = []
    for entry in log:
        fn, args, kwargs, taken, _ = entry
        if fn is NEXT:
            steps.append((None, id(args), None, None))
        else:
            steps.append((fn, args, kwargs or None, id(entry) if taken else None))

    def replay():
        live = {}
        for fn, args, kwargs, key in steps:
            if fn is None:
                next(live[args])
                continue
            result = fn(*args, **kwargs) if kwargs else fn(*args)
            if key is not None:
                live[key] = iter(result)

    return replay


def straight_replayer(log, lookups=False):
    """The same calls as replayer(log), as generated straight-line code: one line per call (its
    function and arguments bound as globals of the generated code) and per item taken. With
    lookups, the calls that the caller made through an object's attribute (obj.name(...),
    obj.name) are made that way, the lookup included; the rest call the function itself."""
    names = {"next": next, "iter": iter}
    lines = ["def replay():"]
    position = {id(entry): i for i, entry in enumerate(log)}
    for i, entry in enumerate(log):
        fn, args, kwargs, taken, via = entry
        if fn is NEXT:
            lines.append("    next(it%d)" % position[id(args)])
            continue
        names["f%d" % i] = fn
        words = []
        for j, value in enumerate(args):
            names["a%d_%d" % (i, j)] = value
            words.append("a%d_%d" % (i, j))
        for key, value in kwargs.items():
            names["k%d_%s" % (i, key)] = value
            words.append("%s=k%d_%s" % (key, i, key))
        if lookups and via is not None:
            kind, name = via
            call = "%s.%s" % (words[0], name)
            if kind == "method":
                call += "(%s)" % ", ".join(words[1:])
        else:
            call = "f%d(%s)" % (i, ", ".join(words))
        lines.append("    it%d = iter(%s)" % (i, call) if taken else "    " + call)
    if len(lines) == 1:
        lines.append("    pass")
    exec(compile("\n".join(lines), "<replay>", "exec"), names)
    return names["replay"]


def c_replayer(log):
    """The same calls as replayer(log), made from C the way the system's C++ makes them (a method
    looked up on the object where the C++ looked it up, the core layer's call functions),
    with nothing else between them; None when the packages were built without the test
    submodule that holds the C replay."""
    try:
        from sops._coretest import core
    except ImportError:
        return None
    slots = {}
    steps = []
    for entry in log:
        fn, args, kwargs, taken, via = entry
        if fn is NEXT:
            steps.append((3, None, None, (), None, slots[id(args)]))
            continue
        slot = -1
        if taken:
            slot = slots[id(entry)] = len(slots)
        keywords = dict(kwargs) if kwargs else None
        if via is not None:
            kind, name = via
            steps.append((1 if kind == "method" else 2, None, name, tuple(args), keywords, slot))
        else:
            steps.append((0, fn, None, tuple(args), keywords, slot))
    plan = core.replay_plan(tuple(steps))
    return lambda: core.replay(plan)


def wall_and_floor(operation, repeat=7):
    """(wall, floor, outside calls) in seconds for one run of operation().

    Runs of the operation and of the replay alternate, so that a change in the machine's load
    touches both alike; each figure is the best of its runs.
    """
    operation()  # warm up
    with _Recorder() as rec:
        operation()
    log = rec.log
    replay = replayer(log)

    walls, floors = [], []
    for _ in range(repeat):
        walls.append(best_of(operation, 1))
        floors.append(best_of(replay, 1))
    return min(walls), min(floors), sum(1 for entry in log if entry[0] is not NEXT)
