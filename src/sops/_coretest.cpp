// sops._coretest: small Python-visible probes of the core layer, built only for the test
// suite (OV_TESTING). Not part of the shipped packages.
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "ov.hpp"

namespace sops {

using namespace ov;

static Module M("sops._coretest");
static ClassRef probe_class;

// call((f, a, b, ...)) -> f(a, b, ...) through the call operator.
static object call(handle args) {
    object items = tuple_of(args);
    object f = items.getitem(0);
    std::vector<object> rest;
    for (Py_ssize_t i = 1; i < items.len(); ++i) rest.push_back(items.getitem(i));
    return f.call(tuple_from(rest));
}

static object cpp_throw(handle kind) {
    std::string k = kind.str();
    if (k == "bad_alloc") throw std::bad_alloc();
    if (k == "runtime") throw std::runtime_error("boom");
    if (k == "python") raise(PyExc_ValueError, "raised from C++");
    throw 42;
}

// import_from((module, name)) -> the object `from module import name` binds.
static object probe_import_from(handle pair) {
    return import_attr(pair.getitem(0).str().c_str(), pair.getitem(1).str().c_str());
}

static object require(handle pair) {
    require_python(static_cast<int>(pair.getitem(0).as_longlong()), static_cast<int>(pair.getitem(1).as_longlong()),
                   PyExc_TypeError, "sops._coretest", "probe");
    return none();
}

static object iterate_sum(handle iterable) {
    object total = integer(0);
    for (const object& item : iterate(iterable)) total = steal(PyNumber_Add(total.ptr(), item.ptr()));
    return total;
}

static object Probe__init__(handle self, handle value) {
    super_attr(probe_class, self, "__init__")(value);
    self.setattr("extra", integer(1));
    return none();
}
static object Probe_describe(handle self) {
    object base = super_attr(probe_class, self, "describe")();
    return str(base.str() + "+probe");
}
static object Probe_doubled(handle self) { return steal(PyNumber_Multiply(self.attr("value").ptr(), integer(2).ptr())); }
static object Probe_hidden(handle x) { return borrow(x); }
static object Probe_kw(handle, const Args& a) {
    std::vector<object> v = a.bind("Probe.kw", {"a", "b"}, 1);
    return tuple({v[0], v[1]});
}

// The benchmark's floor made from C: the recorded calls, each made the way the C++ layer makes
// it, with nothing between them. replay_plan(steps) reads the record once; replay(plan) runs it.
// steps is a tuple of (kind, fn, name, args, kwargs, slot):
//   kind 0: fn(*args, **kwargs); kind 1: args[0].name(*args[1:]); kind 2: args[0].name;
//   kind 3: next() of the iterator kept in slot. With slot >= 0 and kind 0 to 2, iter(result)
//   is kept in that slot.
struct ReplayStep {
    long kind;
    PyObject* fn;
    PyObject* name;
    PyObject* args;  // the whole tuple, for kwargs calls and long argument lists
    PyObject* kwargs;
    Py_ssize_t n;
    PyObject* a[6];
    long slot;
};
struct ReplayPlan {
    object steps;  // keeps everything the plan points to alive
    std::vector<ReplayStep> plan;
    long slots = 0;
};
static const char* const kPlan = "sops._coretest.replay_plan";

static void free_plan(PyObject* capsule) {
    delete static_cast<ReplayPlan*>(PyCapsule_GetPointer(capsule, kPlan));
}

static long plan_long(PyObject* step, Py_ssize_t i) {
    long v = PyLong_AsLong(PyTuple_GetItem(step, i));
    if (v == -1 && PyErr_Occurred()) throw_error();
    return v;
}

static object replay_plan(handle steps) {
    auto p = std::make_unique<ReplayPlan>();
    p->steps = tuple_of(steps);
    PyObject* held = p->steps.ptr();
    const Py_ssize_t n = PyTuple_Size(held);
    p->plan.reserve(static_cast<std::size_t>(n));
    std::vector<bool> filled;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* s = PyTuple_GetItem(held, i);
        if (!PyTuple_Check(s) || PyTuple_Size(s) != 6) raise(PyExc_ValueError, "replay step: a tuple of 6 expected");
        ReplayStep step{};
        step.kind = plan_long(s, 0);
        step.fn = PyTuple_GetItem(s, 1);
        step.name = PyTuple_GetItem(s, 2);
        step.args = PyTuple_GetItem(s, 3);
        step.kwargs = PyTuple_GetItem(s, 4);
        step.slot = plan_long(s, 5);
        if (step.kind < 0 || step.kind > 3) raise(PyExc_ValueError, "replay step: kind 0 to 3 expected");
        if (!PyTuple_Check(step.args)) raise(PyExc_ValueError, "replay step: the arguments must be a tuple");
        if (step.kwargs != Py_None && !PyDict_Check(step.kwargs))
            raise(PyExc_ValueError, "replay step: the keywords must be None or a dict");
        step.n = PyTuple_Size(step.args);
        if ((step.kind == 1 || step.kind == 2) && (step.n < 1 || !PyUnicode_Check(step.name)))
            raise(PyExc_ValueError, "replay step: a lookup needs a name and an object");
        if (step.kind == 3) {
            if (step.slot < 0 || static_cast<std::size_t>(step.slot) >= filled.size() ||
                !filled[static_cast<std::size_t>(step.slot)])
                raise(PyExc_ValueError, "replay step: next() of a slot that no earlier step filled");
        } else if (step.slot >= 0) {
            if (filled.size() <= static_cast<std::size_t>(step.slot)) filled.resize(static_cast<std::size_t>(step.slot) + 1);
            filled[static_cast<std::size_t>(step.slot)] = true;
        }
        for (Py_ssize_t j = 0; j < step.n && j < 6; ++j) step.a[j] = PyTuple_GetItem(step.args, j);
        if (step.slot >= p->slots) p->slots = step.slot + 1;
        p->plan.push_back(step);
    }
    object capsule = steal(PyCapsule_New(p.get(), kPlan, free_plan));
    p.release();
    return capsule;
}

static PyObject* call_direct(const ReplayStep& s) {
    if (s.kwargs != Py_None) return PyObject_Call(s.fn, s.args, s.kwargs);
    PyObject* const* a = s.a;
    switch (s.n) {
        case 0: return PyObject_CallFunctionObjArgs(s.fn, nullptr);
        case 1: return PyObject_CallFunctionObjArgs(s.fn, a[0], nullptr);
        case 2: return PyObject_CallFunctionObjArgs(s.fn, a[0], a[1], nullptr);
        case 3: return PyObject_CallFunctionObjArgs(s.fn, a[0], a[1], a[2], nullptr);
        case 4: return PyObject_CallFunctionObjArgs(s.fn, a[0], a[1], a[2], a[3], nullptr);
        default: return PyObject_Call(s.fn, s.args, nullptr);
    }
}
static PyObject* call_looked_up(const ReplayStep& s) {
    PyObject* const* a = s.a;
    if (s.kwargs != Py_None) {
        object method = steal(PyObject_GetAttr(a[0], s.name));
        object rest = steal(PyTuple_GetSlice(s.args, 1, s.n));
        return PyObject_Call(method.ptr(), rest.ptr(), s.kwargs);
    }
    switch (s.n) {
        case 1: return PyObject_CallMethodObjArgs(a[0], s.name, nullptr);
        case 2: return PyObject_CallMethodObjArgs(a[0], s.name, a[1], nullptr);
        case 3: return PyObject_CallMethodObjArgs(a[0], s.name, a[1], a[2], nullptr);
        case 4: return PyObject_CallMethodObjArgs(a[0], s.name, a[1], a[2], a[3], nullptr);
        case 5: return PyObject_CallMethodObjArgs(a[0], s.name, a[1], a[2], a[3], a[4], nullptr);
        default: {
            object method = steal(PyObject_GetAttr(a[0], s.name));
            object rest = steal(PyTuple_GetSlice(s.args, 1, s.n));
            return PyObject_Call(method.ptr(), rest.ptr(), nullptr);
        }
    }
}

static object replay(handle capsule) {
    auto* p = static_cast<ReplayPlan*>(PyCapsule_GetPointer(capsule.ptr(), kPlan));
    if (!p) throw_error();
    std::vector<object> live(static_cast<std::size_t>(p->slots));
    for (const ReplayStep& step : p->plan) {
        if (step.kind == 3) {
            PyObject* item = PyIter_Next(live[static_cast<std::size_t>(step.slot)].ptr());
            if (!item) {
                if (PyErr_Occurred()) throw_error();
                raise(PyExc_RuntimeError, "replay: the iterator ended before the record did");
            }
            Py_DECREF(item);
            continue;
        }
        PyObject* result = step.kind == 0   ? call_direct(step)
                           : step.kind == 1 ? call_looked_up(step)
                                            : PyObject_GetAttr(step.a[0], step.name);
        object kept = steal(result);
        if (step.slot >= 0) live[static_cast<std::size_t>(step.slot)] = steal(PyObject_GetIter(kept.ptr()));
    }
    return none();
}

static object make_class(handle base) {
    return ClassBuilder(M, "Probe", tuple({base}))
        .method<Probe__init__>("__init__", "($self, value, /)")
        .method<Probe_describe>("describe")
        .property<Probe_doubled>("doubled")
        .staticmethod<Probe_hidden>("_Probe__hidden", "(x, /)")
        .method<Probe_kw>("kw", "($self, a, b=None)")
        .finish(&probe_class);
}

void exec_coretest(handle module) {
    auto bound = M.bind(module);
    ClassBuilder(M, "core", tuple({}))
        .staticmethod<call>("call", "(args, /)")
        .staticmethod<cpp_throw>("cpp_throw", "(kind, /)")
        .staticmethod<probe_import_from>("import_from", "(pair, /)")
        .staticmethod<require>("require", "(pair, /)")
        .staticmethod<iterate_sum>("iterate_sum", "(iterable, /)")
        .staticmethod<make_class>("make_class", "(base, /)")
        .staticmethod<replay_plan>("replay_plan", "(steps, /)")
        .staticmethod<replay>("replay", "(plan, /)")
        .finish();
}

}  // namespace sops
