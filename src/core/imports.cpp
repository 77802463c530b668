// Module namespaces and the import statements, with CPython's own errors and texts.
#include "ov.hpp"

#include <string>

namespace ov {

// ---- Module ---------------------------------------------------------------------------

Module::Binding Module::bind(handle module) {
    // The dict is borrowed from the module, so Module takes its own reference. The reference to
    // the previous dict is not dropped here: it passes to the Binding, which either restores it or
    // releases it.
    PyObject* d = PyModule_GetDict(module.ptr());  // borrowed
    if (!d) throw_error();
    Py_INCREF(d);
    PyObject* previous = m_dict;
    m_dict = d;
    return Binding(*this, previous);
}

void Module::unbind() {
    PyObject* d = m_dict;
    // The member is cleared before the release, so code run while the dict is torn down finds no
    // namespace instead of a dying one.
    m_dict = nullptr;
    Py_XDECREF(d);
}

Module::Binding::~Binding() {
    // The count is compared with the one taken at bind time, so an exec that runs while another
    // exception is already unwinding is not mistaken for a failed one. On a first exec there is no
    // previous dict, and the new one stays bound either way.
    if (std::uncaught_exceptions() > m_exceptions && m_previous) {
        PyObject* failed = m_module.m_dict;
        m_module.m_dict = m_previous;
        Py_XDECREF(failed);
    } else {
        Py_XDECREF(m_previous);
    }
}

// Gives a borrowed handle, which is null when sys.modules has no entry under this name.
handle Module::module() const {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    return PyDict_GetItemString(modules, m_name);
}

object Module::operator[](const char* name) const {
    if (m_dict) {
        PyObject* v = PyDict_GetItemString(m_dict, name);  // borrowed, never raises
        if (v) return borrow(v);
    }
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    if (builtins) {
        PyObject* v = PyDict_GetItemString(builtins, name);
        if (v) return borrow(v);
    }
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw error_already_set();
}

// Differs from operator[] with a C string in that an error during the lookup itself, such as a
// failing __eq__ or __hash__, is thrown and not taken for a missing name. The key must be a text
// object, as %U requires one.
object Module::lookup(handle name) const {
    PyObject* key = name.ptr();
    if (m_dict) {
        PyObject* v = PyDict_GetItemWithError(m_dict, key);  // borrowed
        if (v) return borrow(v);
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
    // A namespace exists only after bind(), so a binding attempted before the first exec or after
    // unbind() ends here as SystemError.
    if (!m_dict) raise(PyExc_SystemError, std::string("module ") + m_name + " is not executing");
    check_int(PyDict_SetItemString(m_dict, name, value.ptr()));
}

// ---- imports --------------------------------------------------------------------------

static object import_level(const char* module_name, handle globals, handle fromlist) {
    // Level 0 means an absolute import. With a null fromlist "a.b" gives the package a; with a
    // non-empty one it gives a.b itself, and the callers choose between the two this way.
    return steal(PyImport_ImportModuleLevel(module_name, globals.ptr(), nullptr, fromlist.ptr(), 0));
}

bool version_at_least(int major, int minor) {
    PyObject* vi = PySys_GetObject("version_info");  // borrowed
    if (!vi) return false;
    // Both sides are tuples of integers, so the order is numeric: (3, 9) is below (3, 12), where a
    // comparison of texts would say otherwise.
    object want = tuple({integer(major), integer(minor)});
    object have = tuple({handle(vi).getitem(0), handle(vi).getitem(1)});
    return have.truthy() && check_int(PyObject_RichCompareBool(have.ptr(), want.ptr(), Py_GE)) == 1;
}

// The IMPORT_FROM step of `from module import name`: attribute, else sys.modules entry of
// the submodule, else ImportError as the interpreter words it.
static object import_from_module(handle module, const char* name) {
    PyObject* v = PyObject_GetAttrString(module.ptr(), name);
    if (v) return steal(v);
    // Only a missing attribute leads to the sys.modules fallback; any other error from the
    // attribute access goes to the caller as it is.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();

    object name_obj = str(name);
    object pkgname = module.attr_or("__name__", object());
    if (pkgname.valid() && PyUnicode_Check(pkgname.ptr())) {
        // In a circular import pkg.sub may already be in sys.modules while pkg has no attribute
        // sub yet. Asking pkg for sub then finds the entry "pkg.sub".
        object full = steal(PyUnicode_FromFormat("%U.%U", pkgname.ptr(), name_obj.ptr()));
        PyObject* sub = PyDict_GetItem(PyImport_GetModuleDict(), full.ptr());  // borrowed
        if (sub) return borrow(sub);
    } else {
        // A null pkgname marks the name as unknown: the message shows the placeholder text, and
        // the ImportError gets no module name.
        pkgname = object();
    }

    object shown = pkgname.valid() ? pkgname : str("<unknown module name>");
    object pkgpath = steal_or_null(PyModule_GetFilenameObject(module.ptr()));
    object message;
    if (!pkgpath.valid() || !PyUnicode_Check(pkgpath.ptr())) {
        // A module without a usable __file__ makes the filename call set an error, which must go
        // before further Python calls are made.
        PyErr_Clear();
        message = steal(
            PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name_obj.ptr(), shown.ptr()));
        pkgpath = object();
    } else {
        object spec = module.attr_or("__spec__", none());
        bool initializing = !spec.is_none() && spec.attr_or("_initializing", boolean(false)).truthy();
        const char* fmt = initializing ? "cannot import name %R from partially initialized module %R "
                                         "(most likely due to a circular import) (%S)"
                                       : "cannot import name %R from %R (%S)";
        message = steal(PyUnicode_FromFormat(fmt, name_obj.ptr(), shown.ptr(), pkgpath.ptr()));
    }
    // version_at_least makes Python calls of its own, which must not run while the ImportError is
    // pending.
    const bool record_name = version_at_least(3, 12);  // before the error is set
    PyErr_SetImportError(message.ptr(), pkgname.ptr(), pkgpath.ptr());
    if (record_name) {
        // 3.12+ records the missing name for its "Did you mean" hint.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        // The fetched value may not be an exception instance yet; normalizing makes it one, so
        // that the attribute can be set. A failure to set it is cleared, and Restore takes back
        // the three references, so the ImportError survives.
        PyErr_NormalizeException(&type, &value, &tb);
        if (value) PyObject_SetAttrString(value, "name_from", name_obj.ptr());
        if (PyErr_Occurred()) PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
    throw error_already_set();
}

void import_module(const Module& m, const char* module_name, const char* as_name) {
    std::string full(module_name);
    std::size_t dot = full.find('.');
    if (!as_name) {
        // `import a.b` binds the top-level package "a".
        object top = import_level(module_name, m.dict(), handle());
        // For "a.b" dot is 1 and substr gives "a"; without a dot find gives npos and the whole
        // name is used.
        m.set(full.substr(0, dot).c_str(), top);
        return;
    }
    object top = import_level(module_name, m.dict(), handle());
    object target = top;
    // For "a.b.c" as k, the first round has dot 1 and next_dot 3 and takes "b", the second takes
    // "c" up to the end, and the object reached last is bound to k.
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
    // All names go into one fromlist, so the import system can load any that are submodules before
    // they are read below. Binding then goes name by name: if the third is missing, the first two
    // stay bound.
    object module = import_level(module_name, m.dict(), tuple_from(fromlist));
    for (const import_name& n : names) {
        object value = import_from_module(module, n.name);
        m.set(n.as ? n.as : n.name, value);
    }
}

object import(const char* module_name) {
    std::string full(module_name);
    object top = import_level(module_name, handle(), handle());
    if (full.find('.') == std::string::npos) return top;
    // The import call gives the top package for a dotted name, so the inner module is read from
    // sys.modules: for "os.path" top is os. If there is no such entry, top is returned.
    PyObject* mod = PyDict_GetItemString(PyImport_GetModuleDict(), module_name);
    if (mod) return borrow(mod);
    return top;
}

object import_attr(const char* module_name, const char* name) {
    object module = import_level(module_name, handle(), tuple({str(name)}));
    return import_from_module(module, name);
}

void require_python(int major, int minor, PyObject* exc_type, const char* module_name, const char* message_start) {
    if (version_at_least(major, minor)) return;
    PyObject* vi = PySys_GetObject("version_info");
    // This text remains only when version_info itself is missing, a case that version_at_least
    // reports as too old.
    std::string running = "an older version";
    if (vi) running = handle(vi).getitem(0).str() + "." + handle(vi).getitem(1).str();
    raise(exc_type, std::string(message_start) + ": " + module_name + " needs Python " + std::to_string(major) + "." +
                        std::to_string(minor) + " or later (this interpreter is " + running + ")");
}

}  // namespace ov
