// The package loader: a package module whose submodules are C++ exec functions, found by
// a finder on sys.meta_path and executed on first import, like the modules of a Python
// package. importlib gives the failure semantics (a failing submodule leaves nothing in
// sys.modules), reload and find_spec.
#include "ov.hpp"

#include <cstring>
#include <memory>
#include <string>

namespace ov {

namespace {

struct PackageTable {
    const char* package;
    const Submodule* table;
    std::size_t count;
};

const char* const kCapsule = "ov.PackageTable";

void free_table(PyObject* capsule) {
    delete static_cast<PackageTable*>(PyCapsule_GetPointer(capsule, kCapsule));
}

const PackageTable& table_of(handle finder) {
    object capsule = finder.attr("_table"_n);
    void* p = PyCapsule_GetPointer(capsule.ptr(), kCapsule);
    if (!p) throw_error();
    return *static_cast<const PackageTable*>(p);
}

// Whether `text` is a text equal to the ASCII `a` followed by the ASCII `b` (b may be null),
// compared as Python texts: any other name, whatever code points it holds, is simply not equal.
bool text_is(handle text, const char* a, const char* b = nullptr) {
    if (!PyUnicode_Check(text.ptr())) return false;
    std::string want(a);
    if (b) want.append(".").append(b);
    return PyUnicode_CompareWithASCIIString(text.ptr(), want.c_str()) == 0;
}

// The submodule entry for the name "pkg.Sub", or null for any other name.
const Submodule* lookup(const PackageTable& t, handle fullname) {
    for (std::size_t i = 0; i < t.count; ++i)
        if (text_is(fullname, t.package, t.table[i].name)) return &t.table[i];
    return nullptr;
}

object find_spec(handle self, const Args& a) {
    std::vector<object> v = a.bind("find_spec", {"fullname", "path", "target"}, 1);
    if (!lookup(table_of(self), v[0])) return none();
    object machinery = import("importlib.machinery");
    object spec = machinery.attr("ModuleSpec"_n)(v[0], self, arg("origin") = self.attr("_origin"_n));
    spec.setattr("has_location"_n, bool_(true));
    return spec;
}

object create_module(handle, handle) { return none(); }

object exec_module(handle self, handle module) {
    object fullname = module.attr("__name__"_n);
    const Submodule* sub = lookup(table_of(self), fullname);
    if (!sub) raise(PyExc_ImportError, fstring("no such submodule: %S", fullname));
    sub->exec(module);
    return none();
}

object finder_repr(handle self) { return fstring("<submodule finder of package '%S'>", self.attr("_package"_n)); }

// Whether `f` is a finder this loader made for `package_name`.
bool finder_of(handle f, const char* package_name) {
    return text_is(f.attr_or("_package"_n, none()), package_name) && !f.attr_or("_table"_n, none()).is_none();
}

}  // namespace

void init_package(handle package, const char* package_name, const Submodule* table, std::size_t count) {
    std::vector<object> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(str(table[i].name));
    package.setattr("__path__"_n, list());
    package.setattr("_submodules"_n, tuple(names));

    // The finder class lives in the package's namespace.
    object cls;
    {
        Module pkg_module(package_name);
        {
            auto bound = pkg_module.bind(package);
            cls = ClassBuilder(pkg_module, "_SubmoduleFinder", tuple())
                      .method<find_spec>("find_spec", "($self, fullname, path=None, target=None)")
                      .method<create_module>("create_module", "($self, spec, /)")
                      .method<exec_module>("exec_module", "($self, module, /)")
                      .method<finder_repr>("__repr__")
                      .finish();
        }
        pkg_module.unbind();
    }
    object finder = cls();
    finder.setattr("_package"_n, str(package_name));
    // The finder's capsule owns the table (it holds no Python objects).
    auto owned = std::make_unique<PackageTable>(PackageTable{package_name, table, count});
    object capsule = steal(PyCapsule_New(owned.get(), kCapsule, &free_table));
    owned.release();
    finder.setattr("_table"_n, capsule);
    finder.setattr("_origin"_n, package.attr_or("__file__"_n, none()));

    // One finder per package: a package executed again replaces its old finder. The import
    // system only iterates sys.meta_path, so it may be any iterable: a list (or a subclass) is
    // changed in place through its own methods, as Python code would change it; anything else
    // is replaced by a list of its items and the finder. The finders to drop are found on a
    // snapshot (reading an attribute may run code that changes sys.meta_path).
    object meta_path = borrow(PySys_GetObject("meta_path"));
    if (!meta_path.valid() || meta_path.is_none()) raise(PyExc_ImportError, "sys.meta_path is missing");
    if (PyList_Check(meta_path.ptr())) {
        for (const object& f : iterate(list(meta_path)))
            if (finder_of(f, package_name) && meta_path.contains(f)) meta_path.call_method("remove"_n, f);
        meta_path.call_method("append"_n, finder);
        return;
    }
    object finders = list();
    for (const object& f : iterate(meta_path))
        if (!finder_of(f, package_name)) list_append(finders, f);
    list_append(finders, finder);
    check_int(PySys_SetObject("meta_path", finders.ptr()));
}

}  // namespace ov
