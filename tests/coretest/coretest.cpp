// ovcoretest.probes: small Python-visible probes of the core layer for the test suite. Built by
// the standalone project in this folder into its own extension (ovcoretest), never into the
// shipped packages.
#include <new>
#include <stdexcept>
#include <vector>

#include "ov.hpp"

namespace ovcoretest {

using namespace ov;

static Module M("ovcoretest.probes");
static ClassRef probe_class;

// call((f, a, b, ...)) -> f(a, b, ...) through the call operator.
static object call(handle args) {
    object items = tuple(args);
    object f = items.getitem(0);
    std::vector<object> rest;
    for (Py_ssize_t i = 1; i < items.len(); ++i) rest.push_back(items.getitem(i));
    return f.call(tuple(rest));
}

static object cpp_throw(handle kind) {
    std::string k = utf8(str(kind));
    if (k == "bad_alloc") throw std::bad_alloc();
    if (k == "runtime") throw std::runtime_error("boom");
    if (k == "python") raise(PyExc_ValueError, "raised from C++");
    throw 42;
}

// import_from((module, name)) -> the object `from module import name` binds.
static object probe_import_from(handle pair) {
    return import_attr(utf8(str(pair.getitem(0))).c_str(), utf8(str(pair.getitem(1))).c_str());
}

static object require(handle pair) {
    require_python(static_cast<int>(pair.getitem(0).as_longlong()), static_cast<int>(pair.getitem(1).as_longlong()),
                   PyExc_TypeError, "ovcoretest.probes", "probe");
    return none();
}

static object iterate_sum(handle iterable) {
    object total = int_(0);
    for (const object& item : iterate(iterable)) total = total + item;
    return total;
}

// items_pairs(mapping) -> [(key, value), ...] through the items walk.
static object items_pairs(handle mapping) {
    object out = list();
    for (const auto& [key, value] : items(mapping)) list_append(out, tuple({key, value}));
    return out;
}

static object Probe__init__(handle self, handle value) {
    super_attr(probe_class, self, "__init__"_n)(value);
    self.setattr("extra"_n, int_(1));
    return none();
}
static object Probe_describe(handle self) {
    object base = super_attr(probe_class, self, "describe"_n)();
    return str(base) + "+probe"_n;
}
static object Probe_doubled(handle self) { return steal(PyNumber_Multiply(self.attr("value"_n).ptr(), int_(2).ptr())); }
static object Probe_hidden(handle x) { return borrow(x); }
static object Probe_kw(handle, const Args& a) {
    std::vector<object> v = a.bind("Probe.kw", {"a", "b"}, 1);
    return tuple({v[0], v[1]});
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

static void exec_probes(handle module) {
    auto bound = M.bind(module);
    ClassBuilder(M, "core", tuple())
        .staticmethod<call>("call", "(args, /)")
        .staticmethod<cpp_throw>("cpp_throw", "(kind, /)")
        .staticmethod<probe_import_from>("import_from", "(pair, /)")
        .staticmethod<require>("require", "(pair, /)")
        .staticmethod<iterate_sum>("iterate_sum", "(iterable, /)")
        .staticmethod<items_pairs>("items_pairs", "(mapping, /)")
        .staticmethod<make_class>("make_class", "(base, /)")
        .finish();
}

}  // namespace ovcoretest

// The package: its one submodule is executed by the package loader on first import, like the
// submodules of the shipped packages.
static const ov::Submodule ovcoretest_submodules[] = {
    {"probes", ovcoretest::exec_probes},
};

OV_PACKAGE(ovcoretest, "Probes of the core layer for the test suite.", ovcoretest_submodules)
