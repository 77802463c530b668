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
    for (const object& item : iterate(iterable)) total = add(total, item);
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
    object fn;
    object name;
    object args;    // the whole tuple, for direct calls with keywords and long argument lists
    object rest;    // args[1:], for looked-up calls with keywords and long argument lists
    object kwargs;  // null when the call has none
    std::vector<object> a;
    long slot;
};
struct ReplayPlan {
    std::vector<ReplayStep> plan;
    std::size_t slots = 0;
};
static const char* const kPlan = "sops._coretest.replay_plan";

static void free_plan(PyObject* capsule) {
    delete static_cast<ReplayPlan*>(PyCapsule_GetPointer(capsule, kPlan));
}

static object replay_plan(handle steps) {
    auto p = std::make_unique<ReplayPlan>();
    object dict_type = dict().type();
    object tuple_type = tuple({}).type();
    std::vector<bool> filled;
    for (const object& entry : iterate(steps)) {
        if (!entry.isinstance(tuple_type) || entry.len() != 6) raise(PyExc_ValueError, "replay step: a tuple of 6 expected");
        std::vector<object> f = unpack(entry, 6);
        ReplayStep step{static_cast<long>(f[0].as_longlong()), f[1], f[2], f[3], object(), object(), {},
                        static_cast<long>(f[5].as_longlong())};
        if (step.kind < 0 || step.kind > 3) raise(PyExc_ValueError, "replay step: kind 0 to 3 expected");
        if (!step.args.isinstance(tuple_type)) raise(PyExc_ValueError, "replay step: the arguments must be a tuple");
        if (!f[4].is_none()) {
            if (!f[4].isinstance(dict_type)) raise(PyExc_ValueError, "replay step: the keywords must be None or a dict");
            step.kwargs = f[4];
        }
        for (const object& item : iterate(step.args)) step.a.push_back(item);
        if ((step.kind == 1 || step.kind == 2) && step.a.empty())
            raise(PyExc_ValueError, "replay step: a lookup needs an object");
        if (!step.a.empty()) step.rest = tuple_from(std::vector<object>(step.a.begin() + 1, step.a.end()));
        const auto slot = static_cast<std::size_t>(step.slot);
        if (step.kind == 3) {
            if (step.slot < 0 || slot >= filled.size() || !filled[slot])
                raise(PyExc_ValueError, "replay step: next() of a slot that no earlier step filled");
        } else if (step.slot >= 0) {
            if (filled.size() <= slot) filled.resize(slot + 1);
            filled[slot] = true;
        }
        p->plan.push_back(std::move(step));
    }
    p->slots = filled.size();
    object capsule = steal(PyCapsule_New(p.get(), kPlan, free_plan));
    p.release();
    return capsule;
}

// The calls as the C++ layer makes them: the call operator and call_method for up to four
// arguments, a call with an argument tuple beyond that or with keywords.
static object call_direct(const ReplayStep& s) {
    if (s.kwargs.valid()) return s.fn.call(s.args, s.kwargs);
    const std::vector<object>& a = s.a;
    switch (a.size()) {
        case 0: return s.fn();
        case 1: return s.fn(a[0]);
        case 2: return s.fn(a[0], a[1]);
        case 3: return s.fn(a[0], a[1], a[2]);
        case 4: return s.fn(a[0], a[1], a[2], a[3]);
        default: return s.fn.call(s.args);
    }
}
static object call_looked_up(const ReplayStep& s) {
    const std::vector<object>& a = s.a;
    if (s.kwargs.valid()) return a[0].attr(s.name).call(s.rest, s.kwargs);
    switch (a.size()) {
        case 1: return a[0].call_method(s.name);
        case 2: return a[0].call_method(s.name, a[1]);
        case 3: return a[0].call_method(s.name, a[1], a[2]);
        case 4: return a[0].call_method(s.name, a[1], a[2], a[3]);
        case 5: return a[0].call_method(s.name, a[1], a[2], a[3], a[4]);
        default: return a[0].attr(s.name).call(s.rest);
    }
}

static object replay(handle capsule) {
    auto* p = static_cast<ReplayPlan*>(PyCapsule_GetPointer(capsule.ptr(), kPlan));
    if (!p) throw_error();
    std::vector<object> live(p->slots);
    for (const ReplayStep& step : p->plan) {
        if (step.kind == 3) {
            if (!next_or_null(live[static_cast<std::size_t>(step.slot)]).valid())
                raise(PyExc_RuntimeError, "replay: the iterator ended before the record did");
            continue;
        }
        object result = step.kind == 0   ? call_direct(step)
                        : step.kind == 1 ? call_looked_up(step)
                                         : step.a[0].attr(step.name);
        if (step.slot >= 0) live[static_cast<std::size_t>(step.slot)] = iter(result);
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
