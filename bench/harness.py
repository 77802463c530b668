"""Timing for the benchmark: what the system adds to the calls that it has to make.

The floor of an operation is the time of its outside calls alone: every call that the system
makes into Houdini's modules (here the stand-ins hou, pdg, husd), the submitter's support modules
(utility, constants, WarningTypes), USD (the pxr modules that the system imports) and the
standard library's path and pattern steps (pathlib's classes, re's functions and the compiled
patterns of the support modules, itertools). It is measured by recording those calls during one
run of the operation and replaying the record in a plain loop, in the same order, with the same
arguments. What the operation takes beyond the floor is the system's own share.

The record:
- every function, method, static method and property getter of those modules is wrapped, and a
  call is logged only when it comes from outside them (not from one outside call into another);
- a call of a class (pathlib.Path(text), a WatchFile, a USD schema object) is logged as that call:
  the replay makes new objects as the system did;
- an attribute read of an object whose class defines its own __getattribute__ (USD's Usd.Object,
  which checks the object before it hands out prim.GetProperty) is logged as a call of that
  __getattribute__, and the replay makes it on its own object; the recorder's own work on what
  the calls take and return (copies, type checks) reads no attributes while the logging is on;
- an argument that an earlier logged call returned is replayed as what that call returned in the
  replay, so that the replay works on fresh objects as the system does (a path made anew has no
  cached text or hash yet);
- the items of a generator that an outside call returns are logged where they are taken, and the
  replay takes them at the same point; the steps of other iterators (a USD prim range) are
  `__next__` calls of their own;
- a dictionary, list or set that the system made and handed to a call is replayed as a copy of
  what it held then (an outside call may change it in place);
- an iterator of the system's that an outside call consumes is lent to it: what the iterator
  calls while the outside call takes its items is logged, and the replay hands the outside call
  the items taken;
- a call that raised (an iterator's end, an error that the system catches) is replayed with its
  exception caught.

The loop's own cost (a fraction of a microsecond per call, far more than the system's C++ spends
on making the same call) is measured with the same loop making empty calls, and left out of the
floor (wall_and_floor).
"""
import contextlib
import gc
import itertools
import operator
import re
import sys
import time
import types

# The outside modules, by the first component of their names.
OUTSIDE = ("hou", "pdg", "husd", "utility", "constants", "WarningTypes", "houscene")
# The system's packages, whose modules bind outside names at import.
SYSTEM = ("sops", "rops", "lops", "tops")
# Special methods of outside classes that are logged: the type's slots reach them (len(x), x == y,
# str(p), p / name, next(it)), the object's construction (__init__, __new__) and the attribute
# reads of a class that defines its own __getattribute__ (USD's Usd.Object checks that the object
# is valid before it hands out a method: prim.GetProperty costs a call of its own before the call).
DUNDERS = {"__init__", "__new__", "__hash__", "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__",
           "__iter__", "__next__", "__len__", "__getitem__", "__contains__", "__bool__", "__call__", "__or__",
           "__ior__", "__str__", "__fspath__", "__truediv__", "__rtruediv__", "__getattribute__"}
# re's functions; its compiled patterns are logged where they are held (see _PatternProxy).
RE_FUNCTIONS = ("compile", "search", "match", "fullmatch", "split", "findall", "finditer", "sub", "subn", "escape")
PATTERN_METHODS = ("search", "match", "fullmatch", "split", "findall", "finditer", "sub", "subn")
_PLAIN = (type(None), bool)
_BOOST_FUNCTION = "Boost.Python.function"
# Outside classes whose attribute names a Part has the system list with dir() (module, class
# name): ROPNode.valid lists those of constants.NODETYPES. The interpreter's dir() of a class
# reaches no method that a wrapper could take, so while recording the module holds a subclass of
# the class whose metaclass logs the listing as dir() of the class itself.
LISTED = (("constants", "NODETYPES"),)


class _Next:
    """Log entry marker: take the next item from the generator that an earlier entry returned."""

    def __repr__(self):
        return "NEXT"


NEXT = _Next()


_CONTAINERS = (dict, list, set)


class _Lent:
    """The items that an outside call took from an iterator that the system handed it."""

    def __init__(self):
        self.items = []


def _fresh(value):
    """A copy of a container as it is now, its containers copied too (a file tree, a list of
    paths), a new iterator over the items of a lent one; anything else is the value itself."""
    if type(value) is _Lent:
        return iter(value.items)
    if type(value) is dict:
        return {k: _fresh(v) for k, v in value.items()}
    if type(value) is list:
        return [_fresh(v) for v in value]
    if type(value) is set:
        return set(value)
    return value


class Entry:
    """One logged call: fn(*args, **kwargs), its result, whether it raised; for NEXT, `args` is the
    entry whose generator gave the item. `copies` holds, for each argument that is a dictionary,
    list or set, a copy of it as it was when the call was made: an outside call may change it (a
    file tree merged in place), and the replay hands each call a container as it was then."""

    __slots__ = ("fn", "args", "kwargs", "result", "raised", "copies")

    def __init__(self, fn, args, kwargs):
        self.fn, self.args, self.kwargs = fn, args, kwargs
        self.result = None
        self.raised = False
        self.copies = None

    def snapshot(self):
        # (No itertools here: the recorder logs its functions while this runs.)
        for key, value in list(enumerate(self.args)) + list(self.kwargs.items()):
            if type(value) in _CONTAINERS:
                if self.copies is None:
                    self.copies = {}
                self.copies[key] = _fresh(value)

    def __repr__(self):
        return "Entry(%r, %r, %r)" % (self.fn, self.args, self.kwargs)


class _PatternProxy:
    """Stands for a compiled pattern held by an outside module while the calls are recorded: its
    match methods are logged, everything else is the pattern's. The wrappers hand the pattern
    itself to every outside function, so only the system ever sees the proxy."""

    def __init__(self, recorder, pattern):
        self._pattern = pattern
        for name in PATTERN_METHODS:
            setattr(self, name, recorder.wrap(getattr(pattern, name)))

    def __getattr__(self, name):
        return getattr(self._pattern, name)


def _real(value):
    return value._pattern if type(value) is _PatternProxy else value


def _is_function(value):
    return (isinstance(value, (types.FunctionType, types.BuiltinFunctionType))
            or type(value).__module__ + "." + type(value).__name__ == _BOOST_FUNCTION)


def _defined_in(value, module_name):
    """Whether a function or class comes from the module (or a submodule of it, as the USD
    bindings' functions come from pxr.X._x)."""
    return (getattr(value, "__module__", None) or "").startswith(module_name)


class Recorder:
    """Within `with Recorder() as rec:`, every outside call from the system is logged in rec.log.

    `modules` (for tests) replaces the outside modules found in sys.modules, `listed` (for tests:
    (module, class name) pairs) replaces LISTED."""

    def __init__(self, modules=None, listed=None):
        self.log = []
        self.depth = 0
        self.undo = []
        self.patched = set()
        self.wrappers = {}
        self.fresh = None  # the object that a logged __new__ made, whose __init__ is part of that call
        self.modules = modules
        self.listed = listed
        self.proxies_live = False
        self.handed = set()  # ids of what logged calls returned (the log holds each of them)

    # ---- wrapping --------------------------------------------------------------------------------

    def wrap(self, fn, iterates=False, construct=None):
        """fn wrapped to log its calls. With iterates, its result is handed back through a generator
        that logs each item taken (also done for any generator that fn returns). construct
        ("new" or "init") logs fn, a class's __new__ or __init__, as a call of the class."""
        key = (id(fn), iterates, construct)
        if key in self.wrappers:
            return self.wrappers[key]
        rec = self

        def wrapper(*args, **kwargs):
            if rec.proxies_live:
                args = tuple(_real(a) for a in args)
                kwargs = {k: _real(v) for k, v in kwargs.items()}
            if rec.depth:
                return fn(*args, **kwargs)
            if construct == "init" and args and args[0] is rec.fresh:
                rec.fresh = None
                rec.depth += 1
                try:
                    return fn(*args, **kwargs)
                finally:
                    rec.depth -= 1
            cls = None
            if construct is not None:
                cls = type(args[0]) if construct == "init" else args[0]
                if _system_class(cls):
                    cls = None  # the base's __init__ or __new__ called from a system class
            # A class called from the system: cls(*args) makes a new object in the replay too.
            entry = Entry(fn, args, kwargs) if cls is None else Entry(cls, args[1:], kwargs)
            rec.depth += 1  # the copies are the recorder's own work (hashing a dictionary's keys, say)
            try:
                entry.snapshot()
                args = rec._lend_iterators(entry, args, 0 if cls is None else 1)
            finally:
                rec.depth -= 1
            rec.log.append(entry)
            rec.depth += 1
            try:
                result = fn(*args, **kwargs)
            except BaseException:
                entry.raised = True
                raise
            finally:
                rec.depth -= 1
            if construct == "new":
                rec.fresh = result
            # (type(), not isinstance(): isinstance() of a USD object reads its __class__ through
            # Usd.Object.__getattribute__, which is logged.)
            if iterates or type(result) is types.GeneratorType:
                # What the system is handed, and may hand on (a generator of nodes passed to a
                # warning search), is the logging generator.
                result = rec._counting(result, entry)
            entry.result = args[0] if cls is not None and construct == "init" else result
            rec.handed.add(id(entry.result))
            return result

        wrapper.__wrapped__ = fn
        self.wrappers[key] = wrapper
        return wrapper

    def _lend_iterators(self, entry, args, skip):
        """args with each iterator that the system made (a map of an outside function over paths)
        replaced by one that takes its items with the logging on: what the system's iterator calls
        while the outside call takes its items is the system's call. The replay hands the outside
        call the items taken."""
        lent = None
        for i, value in enumerate(args):
            if (hasattr(type(value), "__next__") and type(value) is not types.GeneratorType
                    and id(value) not in self.handed):
                if lent is None:
                    lent = list(args)
                    entry.copies = entry.copies or {}
                record = _Lent()
                entry.copies[i - skip] = record
                lent[i] = self._lending(value, record)
        return args if lent is None else tuple(lent)

    def _lending(self, iterator, record):
        rec = self
        while True:
            depth, rec.depth = rec.depth, 0
            try:
                item = next(iterator)
            except StopIteration:
                return
            finally:
                rec.depth = depth
            record.items.append(item)
            yield item

    def _counting(self, iterable, entry):
        # The generator's own steps are outside code: what it calls is part of taking an item.
        rec = self
        iterator = iter(iterable)
        while True:
            rec.depth += 1
            try:
                item = next(iterator)
            except StopIteration:
                # The last step, which finds the end, may be the generator's costliest (a search
                # that finds nothing): it is replayed too.
                if rec.depth == 1:
                    end = Entry(NEXT, entry, None)
                    end.raised = True
                    rec.log.append(end)
                return
            finally:
                rec.depth -= 1
            if not rec.depth:
                taken = Entry(NEXT, entry, None)
                taken.result = item
                rec.log.append(taken)
            yield item

    def patch(self, owner, name, value):
        original = vars(owner)[name]
        try:
            setattr(owner, name, value)
        except (AttributeError, TypeError):
            return  # a binding's read-only member (some USD classes have them): not logged
        self.undo.append((owner, name, original))

    def _patch_class(self, cls, public_only=False):
        # A class that two modules name (a package and its submodule) is patched once: a second
        # pass would wrap the wrappers, whose replay would then log again.
        if cls in self.patched:
            return
        self.patched.add(cls)
        for name, value in list(vars(cls).items()):
            dunder = name.startswith("__") and name.endswith("__")
            if isinstance(value, type):
                # A class's own classes, also private ones (a USD range's iterator type).
                if value.__module__ == cls.__module__ and not dunder:
                    self._patch_class(value, public_only)
                continue
            if dunder and name not in DUNDERS or public_only and name.startswith("_") and not dunder:
                continue
            if name in ("__new__", "__init__"):
                # Only the class's own: an enumeration's __new__, say, is the enum module's.
                fn = value.__func__ if isinstance(value, staticmethod) else value
                if _is_function(fn) and (_defined_in(fn, cls.__module__.split(".")[0]) or not hasattr(fn, "__code__")):
                    wrapped = self.wrap(fn, construct=name[2:-2])
                    self.patch(cls, name, staticmethod(wrapped) if name == "__new__" else wrapped)
            elif _is_function(value):
                self.patch(cls, name, self.wrap(value))
            elif isinstance(value, staticmethod) and _is_function(value.__func__):
                self.patch(cls, name, staticmethod(self.wrap(value.__func__)))
            elif isinstance(value, classmethod):
                self.patch(cls, name, classmethod(self.wrap(value.__func__)))
            elif isinstance(value, property) and value.fget is not None:
                self.patch(cls, name, property(self.wrap(value.fget), value.fset, value.fdel, value.__doc__))
            elif isinstance(value, re.Pattern):
                self.patch(cls, name, self._proxy(value))

    def _log_dir(self, module, name):
        """module.name, an outside class, replaced by a subclass of it whose dir() (which the
        interpreter takes from the metaclass's __dir__) is logged as dir() of the class."""
        original = getattr(module, name)
        listing = type(original).__dir__
        rec = self

        def __dir__(cls):
            if rec.depth:
                return listing(original)
            entry = Entry(dir, (original,), {})
            rec.log.append(entry)
            rec.depth += 1
            try:
                result = listing(original)
            except BaseException:
                entry.raised = True
                raise
            finally:
                rec.depth -= 1
            # dir() hands on a sorted copy: nothing that the system holds is this list.
            entry.result = result
            return result

        meta = type("Listed" + type(original).__name__, (type(original),), {"__dir__": __dir__})
        stand_in = meta(original.__name__, (original,), {
            "__module__": original.__module__, "__qualname__": original.__qualname__, "__doc__": original.__doc__})
        self.patch(module, name, stand_in)

    def _proxy(self, pattern):
        self.proxies_live = True
        return _PatternProxy(self, pattern)

    def _patch_module(self, module, public_only=False):
        """The functions and classes that the module defines (not those it imports), and the
        compiled patterns it holds."""
        for name, value in list(vars(module).items()):
            if public_only and name.startswith("_"):
                continue
            if isinstance(value, type):
                if _defined_in(value, module.__name__):
                    self._patch_class(value, public_only)
            elif _is_function(value):
                if _defined_in(value, module.__name__):
                    self.patch(module, name, self.wrap(value))
            elif isinstance(value, re.Pattern):
                self.patch(module, name, self._proxy(value))

    def __enter__(self):
        # What the patching reads of the modules' objects is not the system's.
        self.depth += 1
        try:
            return self._enter()
        finally:
            self.depth -= 1

    def _enter(self):
        if self.modules is not None:
            for module in self.modules:
                self._patch_module(module)
            for module, name in self.listed or ():
                self._log_dir(module, name)
            return self
        originals = {}
        for module in _outside_modules() + _system_pxr_modules():
            for value in vars(module).values():
                if _is_function(value) and _defined_in(value, module.__name__):
                    originals[id(value)] = value
        for module in _outside_modules():
            self._patch_module(module)
        # The standard library's steps that the Parts name.
        for module in [m for name, m in list(sys.modules.items()) if name.split(".")[0] == "pathlib" and m]:
            self._patch_module(module, public_only=True)
        for name in RE_FUNCTIONS:
            originals[id(getattr(re, name))] = getattr(re, name)
            self.patch(re, name, self.wrap(getattr(re, name)))
        for name in ("product", "chain", "islice"):
            fn = getattr(itertools, name)
            originals[id(fn)] = fn
            self.patch(itertools, name, self.wrap(fn, iterates=True))
        # The USD modules that the system imports.
        for module in _system_pxr_modules():
            self._patch_module(module, public_only=True)
        for module_name, name in LISTED:
            if sys.modules.get(module_name) is not None:
                self._log_dir(sys.modules[module_name], name)
        # Functions that the system's modules bound by name at import (from m import f).
        for module in _system_modules():
            for key, value in list(vars(module).items()):
                if id(value) in originals and originals[id(value)] is value:
                    self.patch(module, key, self.wrap(value))
        return self

    def __exit__(self, *exc):
        for owner, name, value in reversed(self.undo):
            setattr(owner, name, value)
        self.undo = []
        return False


def _system_class(cls):
    return cls.__module__.split(".")[0] in SYSTEM


def _outside_modules():
    return [m for name, m in list(sys.modules.items()) if m is not None and name.split(".")[0] in OUTSIDE]


def _system_modules():
    return [m for name, m in list(sys.modules.items())
            if m is not None and name.split(".")[0] in SYSTEM and "." in name]


def _system_pxr_modules():
    found = {}
    for module in _system_modules():
        for value in vars(module).values():
            if isinstance(value, types.ModuleType) and value.__name__.startswith("pxr."):
                found[value.__name__] = value
    return list(found.values())


# ---- the replay ------------------------------------------------------------------------------------

_CALL, _ONE, _GET, _TAKE, _CALL_KW, _OTHER = range(6)


class Replay:
    """The logged calls made again, in order, in a loop: replay() runs them, after prepare(), which
    makes the containers that the calls are handed (untimed).

    Each call's arguments are what the record holds, except an argument that an earlier call
    returned (the replay's own result of that call is passed) and a container that the system
    made (a copy as it was when the call was made). Calls without keywords are made without a
    keyword dictionary, as the system's C++ makes them (the USD bindings take a slower way for
    any dictionary, even an empty one)."""

    def __init__(self, log):
        position_of = {id(entry): position for position, entry in enumerate(log)}
        made = {}       # id(result) -> position of the latest entry that returned it
        kept = set()    # positions whose results later calls take items from or are handed
        containers = {}  # id(a container that the system made) -> (slot, its first copy)
        constants = []   # (slot, value) of the other arguments of calls whose arguments are looked up
        size = [len(log)]

        def new_slot():
            size[0] += 1
            return size[0] - 1

        self.steps = []
        for position, entry in enumerate(log):
            if entry.fn is NEXT:
                source = position_of[id(entry.args)]
                kept.add(source)
                step = [_TAKE, source, None]
            else:
                keys = list(enumerate(entry.args)) + list((entry.kwargs or {}).items())
                slots = {}
                for key, value in keys:
                    source = made.get(id(value)) if not isinstance(value, _PLAIN) else None
                    if source is not None:
                        slots[key] = source
                        kept.add(source)
                    elif entry.copies and key in entry.copies:
                        if id(value) not in containers:
                            containers[id(value)] = (new_slot(), entry.copies[key])
                        slots[key] = containers[id(value)][0]
                if entry.raised or slots and entry.kwargs:
                    step = [_OTHER, entry.fn, (entry.args, entry.kwargs or None, slots, entry.raised)]
                elif slots:
                    for key, value in keys:
                        if key not in slots:
                            slots[key] = new_slot()
                            constants.append((slots[key], value))
                    order = [slots[i] for i in range(len(entry.args))]
                    step = [_ONE, entry.fn, order[0]] if len(order) == 1 else [_GET, entry.fn, operator.itemgetter(*order)]
                elif entry.kwargs:
                    step = [_CALL_KW, entry.fn, (entry.args, entry.kwargs)]
                else:
                    step = [_CALL, entry.fn, entry.args]
            self.steps.append(step)
            if not entry.raised and not isinstance(entry.result, _PLAIN):
                made[id(entry.result)] = position
        # A result is dropped after its last use, as the system drops it: a replay that kept every
        # result to the end would hold far more memory than the system does.
        last_use = {}
        for position, step in enumerate(self.steps):
            for source in _sources(step):
                if source < len(log):
                    last_use[source] = position
        free = {}
        for source, position in last_use.items():
            free.setdefault(position, []).append(source)
        for position, step in enumerate(self.steps):
            step.append(position if position in kept else -1)
            step.append(tuple(free.get(position, ())))
        self.steps = [tuple(step) for step in self.steps]
        self.template = [None] * size[0]
        for slot, value in constants:
            self.template[slot] = value
        self.containers = list(containers.values())
        self.results = None

    def empty(self):
        """The same loop with each call made to a built-in that does next to nothing (slice()
        for up to three arguments): its time is the loop's own cost, which the floor leaves out."""
        loop = Replay([])
        loop.template, loop.containers = self.template, self.containers
        endless = itertools.repeat(None)
        steps = []
        for kind, fn, args, slot, done in self.steps:
            if kind is _TAKE:
                fn = -1  # the endless iterator at the end of the results
            elif kind is _CALL:
                fn = slice if 0 < len(args) <= 3 else _nothing
            elif kind is _ONE:
                fn = slice
            elif kind is _GET:
                fn = slice if len(args.__reduce__()[1]) <= 3 else _nothing
            else:
                fn = _nothing
            steps.append((kind, fn, args, slot, done))
        loop.steps = steps
        loop.template = list(self.template) + [endless]
        return loop

    def prepare(self):
        self.results = list(self.template)
        for slot, container in self.containers:
            self.results[slot] = _fresh(container)

    def __call__(self):
        results = self.results
        if results is None:
            raise RuntimeError("Replay.prepare() makes the containers that the calls are handed")
        self.results = None
        CALL, ONE, GET, TAKE, CALL_KW = _CALL, _ONE, _GET, _TAKE, _CALL_KW
        for kind, fn, args, slot, done in self.steps:
            if kind is CALL:
                result = fn(*args)
            elif kind is ONE:
                result = fn(results[args])
            elif kind is GET:
                result = fn(*args(results))
            elif kind is TAKE:
                result = next(results[fn], None)
            elif kind is CALL_KW:
                result = fn(*args[0], **args[1])
            else:
                result = _call_with(fn, args, results)
            if slot >= 0:
                results[slot] = result
            if done:
                for slot in done:
                    results[slot] = None


def _nothing(*args, **kwargs):
    return None


def _sources(step):
    """The slots whose values a step reads."""
    kind, fn, args = step[:3]
    if kind is _TAKE:
        return [fn]
    if kind is _ONE:
        return [args]
    if kind is _GET:
        return list(args.__reduce__()[1])
    if kind is _OTHER:
        return list(args[2].values())
    return []


def _call_with(fn, plan, results):
    """A call with keywords whose arguments come from earlier results, or whose exception the
    system caught."""
    args, kwargs, slots, raised = plan
    if slots:
        args = [results[slots[i]] if i in slots else value for i, value in enumerate(args)]
        kwargs = {k: results[slots[k]] if k in slots else value for k, value in (kwargs or {}).items()}
    try:
        return fn(*args, **kwargs) if kwargs else fn(*args)
    except Exception:
        if not raised:
            raise
        return None


# ---- timing ----------------------------------------------------------------------------------------

def timed(fn):
    """Seconds of one call of fn, the garbage collector off."""
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        fn()
        return time.perf_counter() - t0
    finally:
        gc.enable()


def record(operation):
    """The log of the outside calls of one run of operation()."""
    with Recorder() as rec:
        operation()
    return rec.log


class _Session:
    """The stand-in Houdini's session state (hou holds one scene per process, and building a scene
    resets it), kept as it was when a scene was built, so that the two scenes of a scenario can be
    measured in turn: activate() puts the scene's state back before each of its runs."""

    def __init__(self):
        module = sys.modules.get("hou._session")
        self.session = getattr(module, "S", None)
        self.state = dict(vars(self.session)) if self.session is not None else None

    def activate(self):
        if self.session is not None:
            vars(self.session).clear()
            vars(self.session).update(self.state)


def wall_and_floor(operations, repeat=5, sessions=None):
    """For each of the operations (the scenes of one scenario), (wall, floor, loop, outside calls)
    of one run, times in seconds: the floor is the replay's time less its loop's own cost (loop,
    see Replay.empty). sessions: for each operation, the _Session of its scene.

    Runs of the operations and of their replays alternate (the wall at N, its replay and loop, then
    the same at 2N, and again), so that a change in the machine's load touches every figure alike,
    the two sizes too; each figure is the best of its runs.
    """
    sessions = sessions or [_Session() for _ in operations]
    measured = []
    for operation, session in zip(operations, sessions):
        session.activate()
        operation()  # warm up
        session.activate()
        log = record(operation)
        replay = Replay(log)
        loop = replay.empty()
        for run in (replay, loop):
            session.activate()
            run.prepare()
            run()  # warm up, and a replay that fails fails here
        measured.append((operation, session, replay, loop, sum(1 for entry in log if entry.fn is not NEXT),
                         [], [], []))
    for _ in range(repeat):
        for operation, session, replay, loop, _, walls, replays, loops in measured:
            session.activate()
            walls.append(timed(operation))
            session.activate()
            replay.prepare()
            replays.append(timed(replay))
            session.activate()
            loop.prepare()
            loops.append(timed(loop))
    return [(min(walls), min(replays) - min(loops), min(loops), calls)
            for _, _, _, _, calls, walls, replays, loops in measured]


# ---- scenarios and the report ----------------------------------------------------------------------

GOAL_OWN = 0.10     # the system's own share: at most this share of the floor
GOAL_GROWTH = 2.1   # wall time at 2N over wall time at N: at most this
REPEAT = 5


class Scenario:
    """A job kind's operation on a scene of size N.

    build(n) is a context manager that builds the scene and yields the operation (a function of
    no arguments that makes only the system's calls, so that every outside call it logs is the
    system's); the scenario is measured at n and 2n."""

    def __init__(self, name, what, size_words, build, n):
        self.name, self.what, self.size_words, self.build, self.n = name, what, size_words, build, n


def run(scenario, repeat=REPEAT):
    sizes = (scenario.n, 2 * scenario.n)
    with contextlib.ExitStack() as scenes:
        operations, sessions = [], []
        for n in sizes:
            operations.append(scenes.enter_context(scenario.build(n)))
            sessions.append(_Session())
        figures = wall_and_floor(operations, repeat, sessions)
    return scenario, [(n,) + row for n, row in zip(sizes, figures)]


def _ms(seconds):
    return "%9.1f ms" % (seconds * 1e3) if seconds >= 0.01 else "%9.2f ms" % (seconds * 1e3)


def verdict(rows):
    """(holds, the sentence a TD reads) for the rows at N and 2N."""
    own = max((wall - floor) / floor for _, wall, floor, _, _ in rows)
    growth = rows[1][1] / rows[0][1]
    own_ok, growth_ok = own <= GOAL_OWN, growth <= GOAL_GROWTH
    if own <= 0:
        added = "the analysis adds nothing measurable to what the host's own calls cost (%+.1f %%, within the noise)" % (
            100 * own)
    else:
        added = "the analysis adds %.1f %% to what the host's own calls cost" % (100 * own)
        if not own_ok:
            added += " (goal: at most %d %%)" % (100 * GOAL_OWN)
    doubling = "doubling the scene takes %.2fx as long" % growth
    if not growth_ok:
        doubling += " (goal: at most %.1fx; the host's own calls alone take %.2fx)" % (
            GOAL_GROWTH, rows[1][2] / rows[0][2])
    holds = own_ok and growth_ok
    return holds, "%s: %s; %s" % ("holds" if holds else "does not hold", added, doubling)


def report(result):
    scenario, rows = result
    lines = ["== %s" % scenario.name, "   %s" % scenario.what,
             "   %-16s %12s %12s %12s %10s %14s %12s" % ("scene", "wall", "floor", "own", "own share", "outside calls",
                                                     "replay loop")]
    for n, wall, floor, loop, calls in rows:
        lines.append("   %-16s %12s %12s %12s %9.1f %% %14s %12s" % (
            scenario.size_words % n, _ms(wall), _ms(floor), _ms(wall - floor), 100 * (wall - floor) / floor,
            "{:,}".format(calls), _ms(loop)))
    lines.append("   growth (2N / N): %.2fx; of the floor alone: %.2fx" % (rows[1][1] / rows[0][1], rows[1][2] / rows[0][2]))
    lines.append("   " + verdict(rows)[1])
    return "\n".join(lines)


def summary(results):
    lines = ["Summary (own share: the larger of the two sizes; goal: own share <= %d %%, growth <= %.1fx)"
             % (100 * GOAL_OWN, GOAL_GROWTH),
             "   %-30s %10s %10s %10s  %s" % ("scenario", "floor 2N", "own share", "growth", "holds?")]
    for scenario, rows in results:
        own = max((wall - floor) / floor for _, wall, floor, _, _ in rows)
        lines.append("   %-30s %10s %9.1f %% %9.2fx  %s" % (
            scenario.name, _ms(rows[1][2]).strip(), 100 * own, rows[1][1] / rows[0][1],
            "yes" if verdict(rows)[0] else "no"))
    return "\n".join(lines)
