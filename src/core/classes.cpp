// The class builder: Python classes made the way a class statement makes them.
#include "ov.hpp"

#include <cstring>
#include <map>
#include <string>

namespace ov {

// The new reference is taken before the old one is dropped, so setting the same class again is
// harmless, and m_cls already names the new class if releasing the old one runs Python code. cls
// must not be null.
void ClassRef::set(handle cls) {
    Py_INCREF(cls.ptr());
    PyObject* old = m_cls;
    m_cls = cls.ptr();
    Py_XDECREF(old);
}

// After a reload m_cls is the new class, while an older instance still has the old class in its
// MRO, and super() rejects a class that self is not an instance of. The search therefore takes the
// first MRO entry whose module and qualified name both match.
object ClassRef::defining_for(handle self) const {
    if (!m_cls) raise(PyExc_SystemError, "class used before its module executed");
    if (check_int(PyObject_IsInstance(self.ptr(), m_cls))) return borrow(m_cls);
    handle cls(m_cls);
    object module = cls.attr("__module__");
    object qualname = cls.attr("__qualname__");
    for (const object& c : iterate(self.type().attr("__mro__"))) {
        if (c.attr_or("__module__", none()).equals(module) && c.attr_or("__qualname__", none()).equals(qualname))
            return c;
    }
    return borrow(m_cls);  // super() then gives the interpreter's own error
}

object super_attr(const ClassRef& cls, handle self, const char* name) {
    return super_attr(cls.defining_for(self), self, name);
}

// Method definitions must outlive every class made from them. They hold no Python
// objects, so they are kept for the life of the process, one per member, and reused when
// a submodule executes again (reload).
static PyMethodDef* method_def(const Module& module, const char* cls, const char* name, const char* sig,
                               PyCFunction fn, int flags) {
    static std::map<std::string, PyMethodDef*>* defs = new std::map<std::string, PyMethodDef*>();
    // A one-argument method copy of class Node in module pkg.mod gets the key
    // "pkg.mod:Node.copy/8", as METH_O is 8. fn and sig are not in the key, so a repeated key
    // gives back the first definition unchanged.
    std::string key = std::string(module.name()) + ":" + cls + "." + name + "/" + std::to_string(flags);
    auto found = defs->find(key);
    if (found != defs->end()) return found->second;
    const char* doc = nullptr;
    if (sig) {
        // CPython reads __text_signature__ from a docstring of this form, for example "copy($self,
        // /)" followed by the "--" line, so the text must start with the method's own name.
        std::string text = std::string(name) + sig + "\n--\n\n";
        char* stored = new char[text.size() + 1];
        std::memcpy(stored, text.c_str(), text.size() + 1);
        doc = stored;
    }
    PyMethodDef* def = new PyMethodDef{name, fn, flags, doc};
    defs->emplace(key, def);
    return def;
}

static object builtin(const char* name) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* v = builtins ? PyDict_GetItemString(builtins, name) : nullptr;
    if (!v) raise(PyExc_SystemError, std::string("builtin missing: ") + name);
    return borrow(v);
}

ClassBuilder::ClassBuilder(const Module& module, const char* name, handle bases)
    : m_module(module), m_name(name), m_bases(borrow(bases)) {}

ClassBuilder& ClassBuilder::add_method(const char* name, const char* sig, PyCFunction fn, int flags) {
    m_members.push_back(Member{name, method_def(m_module, m_name, name, sig, fn, flags), object()});
    return *this;
}

ClassBuilder& ClassBuilder::add_property(const char* name, PyCFunction fn) {
    // A property is complete before the class exists, unlike a method: property calls the C
    // function with the instance as its single METH_O argument.
    PyMethodDef* def = method_def(m_module, m_name, name, nullptr, fn, METH_O);
    object module_name = str(m_module.name());
    object getter = steal(PyCFunction_NewEx(def, nullptr, module_name.ptr()));
    m_members.push_back(Member{name, nullptr, builtin("property")(getter)});
    return *this;
}

ClassBuilder& ClassBuilder::add_static(const char* name, const char* sig, PyCFunction fn) {
    PyMethodDef* def = method_def(m_module, m_name, name, sig, fn, METH_O);
    object module_name = str(m_module.name());
    object function = steal(PyCFunction_NewEx(def, nullptr, module_name.ptr()));
    m_members.push_back(Member{name, nullptr, builtin("staticmethod")(function)});
    return *this;
}

ClassBuilder& ClassBuilder::attribute(const char* name, handle value) {
    m_members.push_back(Member{name, nullptr, borrow(value)});
    return *this;
}

// The most derived metaclass of the bases, as a class statement picks it.
static object metaclass_of(handle bases) {
    // With bases whose metaclasses are type, ABCMeta and type, the winner moves from type to
    // ABCMeta and then stays, since ABCMeta derives from type. Empty bases give type.
    object winner = borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    for (const object& base : iterate(bases)) {
        object meta = base.type();
        if (check_int(PyObject_IsSubclass(meta.ptr(), winner.ptr()))) {
            winner = meta;
        } else if (!check_int(PyObject_IsSubclass(winner.ptr(), meta.ptr()))) {
            raise(PyExc_TypeError,
                  "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass of the "
                  "metaclasses of all its bases");
        }
    }
    return winner;
}

object ClassBuilder::finish(ClassRef* ref) {
    object name = str(m_name);
    object meta = metaclass_of(m_bases);
    object ns = meta.attr("__prepare__")(name, m_bases);
    dict_set(ns, "__module__", str(m_module.name()));
    dict_set(ns, "__qualname__", name);
    // A method descriptor needs the finished type, so None holds the method's place here. Code
    // that runs during class creation, such as __init_subclass__, sees that None.
    for (const Member& m : m_members) dict_set(ns, m.name, m.def ? none() : m.value);
    object cls = meta(name, m_bases, ns);
    // A metaclass call may return any object, and the cast to PyTypeObject below is valid only for
    // a real type.
    if (!PyType_Check(cls.ptr())) raise(PyExc_TypeError, std::string("metaclass did not make a class for ") + m_name);
    // Real method descriptors now that the class exists; they replace the placeholders in
    // place, so the body order stays.
    for (const Member& m : m_members) {
        if (!m.def) continue;
        object descr = steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), m.def));
        // Setting through the type also updates its slots, so special methods such as __len__ take
        // effect.
        cls.setattr(m.name, descr);
    }
    // Binding comes after the descriptors are in place, so a failure above leaves both the module
    // name and ref as they were.
    m_module.set(m_name, cls);
    if (ref) ref->set(cls);
    return cls;
}

}  // namespace ov
