// Module namespaces and the import statements, with CPython's own errors and texts.
#include "ov.hpp"

#include <string>

namespace ov {

// ---- Module ---------------------------------------------------------------------------

Module::Binding Module::bind(handle module) {
    PyObject* d = PyModule_GetDict(module.ptr());  // borrowed
    if (!d) throw_error();
    // PyModule_GetDict lends its reference, so one is taken for m_dict. The reference to the
    // earlier namespace is not dropped here but passes to the Binding, which decides at the end of
    // the exec which of the two survives. On a reload both are the same dictionary, held twice
    // until then.
    Py_INCREF(d);
    PyObject* previous = m_dict;
    m_dict = d;
    return Binding(*this, previous);
}

void Module::unbind() {
    PyObject* d = m_dict;
    // The member is cleared before the release, because freeing the dictionary can run Python code
    // that looks names up through this Module.
    m_dict = nullptr;
    Py_XDECREF(d);
}

Module::Binding::~Binding() {
    // More exceptions in flight than at construction means that the exec is being left by a throw,
    // so the earlier namespace comes back and the failed one is released. On success, or when
    // there was no earlier namespace, the current one stays and m_previous, which may be null, is
    // released.
    if (std::uncaught_exceptions() > m_exceptions && m_previous) {
        PyObject* failed = m_module.m_dict;
        m_module.m_dict = m_previous;
        Py_XDECREF(failed);
    } else {
        Py_XDECREF(m_previous);
    }
}

// sys.modules[name] (borrowed), or null when it is not there; errors of the lookup throw.
static handle loaded_module(handle name) {
    PyObject* v = PyDict_GetItemWithError(PyImport_GetModuleDict(), name.ptr());
    // PyDict_GetItemWithError returns null both for a missing key and for a failed lookup; only
    // the pending exception tells them apart.
    if (!v && PyErr_Occurred()) throw_error();
    return v;
}

handle Module::module() const { return loaded_module(str(m_name)); }

object Module::lookup(handle name) const {
    PyObject* key = name.ptr();
    if (m_dict) {
        PyObject* v = PyDict_GetItemWithError(m_dict, key);  // borrowed
        if (v) return borrow(v);
        // Without this test an error raised while hashing or comparing the key would be hidden by
        // the builtins lookup or by the NameError.
        if (PyErr_Occurred()) throw_error();
    }
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    if (builtins) {
        PyObject* v = PyDict_GetItemWithError(builtins, key);
        if (v) return borrow(v);
        if (PyErr_Occurred()) throw_error();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    throw error_already_set();
}

void Module::set(const char* name, handle value) const {
    if (!m_dict) raise(PyExc_SystemError, std::string("module ") + m_name + " is not executing");
    check_int(PyDict_SetItemString(m_dict, name, value.ptr()));
}

object Module::bound_function(const char* name, PyCFunction fn, handle first) const {
    // The empty owner gives keys such as "pkg.a:.f/8", which cannot collide with those of a class
    // member. The bound argument takes the self slot of the C function, so a call with x reaches
    // tramp_onearg as (first, x).
    PyMethodDef* def = detail::method_def(m_name, "", name, nullptr, fn, METH_O);
    return steal(PyCFunction_NewEx(def, first.ptr(), str(m_name).ptr()));
}

// ---- imports --------------------------------------------------------------------------

static object import_level(const char* module_name, handle globals, handle fromlist) {
    // Level 0 makes the import absolute. With a null fromlist, importing "a.b" returns the top
    // package a; with a non-empty one it returns a.b itself. The callers below depend on this
    // difference.
    return steal(PyImport_ImportModuleLevel(module_name, globals.ptr(), nullptr, fromlist.ptr(), 0));
}

bool version_at_least(int major, int minor) {
    PyObject* vi = PySys_GetObject("version_info");  // borrowed
    if (!vi) return false;
    object want = tuple({int_(major), int_(minor)});
    // Only the first two fields are compared, as a tuple of ints, so 3.10 counts as later than
    // 3.9, which a comparison of texts would get wrong.
    object have = tuple({handle(vi).getitem(0), handle(vi).getitem(1)});
    return have.truthy() && have >= want;
}

// The IMPORT_FROM step of `from module import name`: attribute, else sys.modules entry of
// the submodule, else ImportError as the interpreter words it.
static object import_from_module(handle module, const char* name) {
    object name_obj = str(name);
    PyObject* v = PyObject_GetAttr(module.ptr(), name_obj.ptr());
    if (v) return steal(v);
    // Only a missing attribute leads to the fallback. Any other error, for instance one from a
    // module-level __getattr__, goes to the caller unchanged.
    if (!discard_if(PyExc_AttributeError)) throw_error();

    object pkgname = module.attr_or("__name__"_n, object());
    if (pkgname.valid() && PyUnicode_Check(pkgname.ptr())) {
        // The import system sets a submodule on its parent only after the submodule has finished
        // executing. In a circular import it can therefore be in sys.modules, as "a.b", while a
        // has no attribute b yet.
        handle sub = loaded_module(fstring("%U.%U", pkgname, name_obj));
        if (sub.valid()) return borrow(sub);
    } else {
        // A missing or non-text __name__ is reset to null, so that the message shows the
        // placeholder text and the ImportError gets name=None.
        pkgname = object();
    }

    object shown = pkgname.valid() ? pkgname : str("<unknown module name>");
    // The module's file: PyModule_GetFilenameObject says SystemError when the module has none
    // and TypeError when sys.modules holds another kind of object; both are "unknown location".
    object pkgpath = steal_or_null(PyModule_GetFilenameObject(module.ptr()));
    // The tests run in turn and stop at the first match, which also clears the exception. An error
    // of any other type is still pending when throw_error runs.
    if (!pkgpath.valid() && !discard_if(PyExc_SystemError) && !discard_if(PyExc_TypeError)) throw_error();
    object message;
    if (!pkgpath.valid() || !PyUnicode_Check(pkgpath.ptr())) {
        message = fstring("cannot import name %R from %R (unknown location)", name_obj, shown);
        pkgpath = object();
    } else {
        object spec = module.attr_or("__spec__"_n, none());
        // The import machinery sets _initializing on the spec while a module is executing, so a
        // true value here points to a circular import.
        bool initializing = !spec.is_none() && spec.attr_or("_initializing"_n, bool_(false)).truthy();
        const char* fmt = initializing ? "cannot import name %R from partially initialized module %R "
                                         "(most likely due to a circular import) (%S)"
                                       : "cannot import name %R from %R (%S)";
        message = fstring(fmt, name_obj, shown, pkgpath);
    }
    // ImportError(message, name=..., path=...) as PyErr_SetImportError makes it; 3.12+ also
    // records the missing name for its "Did you mean" hint.
    object error = handle(PyExc_ImportError)(message, arg("name") = pkgname.valid() ? pkgname : none(),
                                             arg("path") = pkgpath.valid() ? pkgpath : none());
    if (version_at_least(3, 12)) error.setattr("name_from"_n, name_obj);
    // The value is already an instance of the type, so it is raised as it is and keeps its path
    // and name_from attributes.
    raise(type(error), error);
}

void import_module(const Module& m, const char* module_name, const char* as_name) {
    std::string full(module_name);
    std::size_t dot = full.find('.');
    if (!as_name) {
        // `import a.b` binds the top-level package "a".
        object top = import_level(module_name, m.dict(), handle());
        // For "a.b" dot is 1 and the name bound is "a". Without a dot it is npos, and substr
        // returns the whole name.
        m.set(full.substr(0, dot).c_str(), top);
        return;
    }
    object top = import_level(module_name, m.dict(), handle());
    object target = top;
    // `import a.b.c as k` starts from a with dot at 1, takes part "b", moves dot to 3, takes part
    // "c" and ends at npos. Each step goes through import_from_module, so its sys.modules fallback
    // also serves circular imports here. A name without dots skips the loop and binds top.
    while (dot != std::string::npos) {
        std::size_t next_dot = full.find('.', dot + 1);
        std::string part = full.substr(dot + 1, next_dot == std::string::npos ? std::string::npos : next_dot - dot - 1);
        target = import_from_module(target, part.c_str());
        dot = next_dot;
    }
    m.set(as_name, target);
}

void import_from(const Module& m, const char* module_name, std::initializer_list<import_name> names) {
    std::vector<object> fromlist;
    fromlist.reserve(names.size());
    for (const import_name& n : names) fromlist.push_back(str(n.name));
    // The names go along as the fromlist, which makes the import system return the module itself
    // and load those names that are submodules not yet imported.
    object module = import_level(module_name, m.dict(), tuple(fromlist));
    for (const import_name& n : names) {
        object value = import_from_module(module, n.name);
        // Names are bound one at a time, so when a later name fails the earlier ones stay bound,
        // as with the Python statement.
        m.set(n.as ? n.as : n.name, value);
    }
}

object import(const char* module_name) {
    std::string full(module_name);
    object top = import_level(module_name, handle(), handle());
    if (full.find('.') == std::string::npos) return top;
    // Without a fromlist the import returned only the top package, so the full dotted name is
    // looked up in sys.modules.
    handle mod = loaded_module(str(module_name));
    return mod.valid() ? borrow(mod) : top;
}

object import_attr(const char* module_name, const char* name) {
    // The one-name fromlist does two things: a dotted module name yields its last module, and
    // `name` is imported if it is a submodule.
    object module = import_level(module_name, handle(), tuple({str(name)}));
    return import_from_module(module, name);
}

void require_python(int major, int minor, PyObject* exc_type, const char* module_name, const char* message_start) {
    if (version_at_least(major, minor)) return;
    PyObject* vi = PySys_GetObject("version_info");  // borrowed
    // The major and minor fields are formatted with %S because they are Python ints, giving a text
    // such as "3.9". The fallback text covers a missing sys.version_info, for which
    // version_at_least returns false.
    object running = vi ? fstring("%S.%S", handle(vi).getitem(0), handle(vi).getitem(1)) : str("an older version");
    raise(exc_type, fstring("%s: %s needs Python %d.%d or later (this interpreter is %U)", message_start, module_name,
                            major, minor, running));
}

}  // namespace ov
