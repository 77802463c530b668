// The package loader: a package module whose submodules are C++ exec functions, found by
// a finder on sys.meta_path and executed on first import, like the modules of a Python
// package. importlib gives the failure semantics (a failing submodule leaves nothing in
// sys.modules), reload and find_spec.
#include "ov.hpp"

#include <cstring>
#include <string>

namespace ov {

namespace {

struct PackageTable {
    const char* package;
    const Submodule* table;
    std::size_t count;
};

const char* const kCapsule = "ov.PackageTable";

const PackageTable& table_of(handle finder) {
    object capsule = finder.attr("_table");
    void* p = PyCapsule_GetPointer(capsule.ptr(), kCapsule);
    if (!p) throw_error();
    return *static_cast<const PackageTable*>(p);
}

// The submodule entry for "pkg.Sub", or null.
const Submodule* lookup(const PackageTable& t, const std::string& fullname) {
    std::size_t n = std::strlen(t.package);
    if (fullname.size() <= n + 1 || fullname.compare(0, n, t.package) != 0 || fullname[n] != '.') return nullptr;
    std::string rest = fullname.substr(n + 1);
    for (std::size_t i = 0; i < t.count; ++i)
        if (rest == t.table[i].name) return &t.table[i];
    return nullptr;
}


object find_spec(handle self, const Args& a) {
    std::vector<object> v = a.bind("find_spec", {"fullname", "path", "target"}, 1);
    const PackageTable& t = table_of(self);
    if (!PyUnicode_Check(v[0].ptr())) return none();
    if (!lookup(t, v[0].str())) return none();
    object machinery = import("importlib.machinery");
    object spec = machinery.attr("ModuleSpec")(v[0], self, arg("origin") = self.attr("_origin"));
    spec.setattr("has_location", boolean(true));
    return spec;
}

object create_module(handle, handle) { return none(); }

object exec_module(handle self, handle module) {
    const PackageTable& t = table_of(self);
    const Submodule* sub = lookup(t, module.attr("__name__").str());
    if (!sub) raise(PyExc_ImportError, "no such submodule: " + module.attr("__name__").str());
    sub->exec(module);
    return none();
}

object finder_repr(handle self) {
    return str("<submodule finder of package '" + self.attr("_package").str() + "'>");
}

}  // namespace

void init_package(handle package, const char* package_name, const Submodule* table, std::size_t count) {
    // The table lives as long as the library; it holds no Python objects.
    PackageTable* t = new PackageTable{package_name, table, count};

    object names = steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    for (std::size_t i = 0; i < count; ++i) {
        object n = str(table[i].name);
        Py_INCREF(n.ptr());
        PyTuple_SetItem(names.ptr(), static_cast<Py_ssize_t>(i), n.ptr());
    }
    package.setattr("__path__", list());
    package.setattr("_submodules", names);

    // The finder class lives in the package's namespace.
    object cls;
    {
        Module pkg_module(package_name);
        {
            auto bound = pkg_module.bind(package);
            cls = ClassBuilder(pkg_module, "_SubmoduleFinder", tuple({}))
                      .method<find_spec>("find_spec", "($self, fullname, path=None, target=None)")
                      .method<create_module>("create_module", "($self, spec, /)")
                      .method<exec_module>("exec_module", "($self, module, /)")
                      .method<finder_repr>("__repr__")
                      .finish();
        }
        pkg_module.unbind();
    }
    object finder = cls();
    finder.setattr("_package", str(package_name));
    finder.setattr("_table", steal(PyCapsule_New(t, kCapsule, nullptr)));
    object origin = package.attr_or("__file__", none());
    finder.setattr("_origin", origin);

    // One finder per package: a package executed again replaces its old finder. The finders
    // to drop are found on a snapshot (reading an attribute may run code that changes
    // sys.meta_path) and then removed.
    object meta_path = borrow(PySys_GetObject("meta_path"));
    if (!meta_path.valid()) raise(PyExc_ImportError, "sys.meta_path is missing");
    for (const object& f : iterate(list_of(meta_path))) {
        object pkg = f.attr_or("_package", none());
        if (PyUnicode_Check(pkg.ptr()) && pkg.str() == package_name && !f.attr_or("_table", none()).is_none() &&
            meta_path.contains(f))
            meta_path.call_method("remove"_n, f);
    }
    list_append(meta_path, finder);
}

}  // namespace ov
