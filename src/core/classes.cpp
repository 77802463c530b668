// The class builder: Python classes made the way a class statement makes them.
#include "ov.hpp"

#include <cstring>
#include <map>
#include <string>

namespace ov {

// The new class is counted before the old one is released, so setting the same class again is
// harmless. The old reference goes last because freeing a class can run Python code, which must
// already find the new pointer here.
void ClassRef::set(handle cls) {
    Py_INCREF(cls.ptr());
    PyObject* old = m_cls;
    m_cls = cls.ptr();
    Py_XDECREF(old);
}

object ClassRef::defining_for(handle self) const {
    if (!m_cls) raise(PyExc_SystemError, "class used before its module executed");
    // This is the usual case. After a reload m_cls is a new class object, so an instance made
    // earlier fails this test and its own MRO is searched by module and qualified name instead.
    if (self.isinstance(m_cls)) return borrow(m_cls);
    handle cls(m_cls);
    object module = cls.attr("__module__"_n);
    object qualname = cls.attr("__qualname__"_n);
    for (const object& c : iterate(type(self).attr("__mro__"_n))) {
        if (c.attr_or("__module__"_n, none()) == module && c.attr_or("__qualname__"_n, none()) == qualname) return c;
    }
    return borrow(m_cls);  // super() then gives the interpreter's own error
}

object super_attr(const ClassRef& cls, handle self, name n) { return super_attr(cls.defining_for(self), self, n); }

// Method definitions must outlive every class and function made from them. They hold no
// Python objects, so they are kept for the life of the process, one per member, and reused
// when a submodule executes again (reload).
PyMethodDef* detail::method_def(const char* module, const char* cls, const char* name, const char* sig,
                                PyCFunction fn, int flags) {
    static std::map<std::string, PyMethodDef*>* defs = new std::map<std::string, PyMethodDef*>();
    // For module "pkg.a", class "C", method "f" and METH_NOARGS (4) the key is "pkg.a:C.f/4". fn
    // and sig are not part of it, so a later call with the same key gets the first definition back
    // whatever it passes for them.
    std::string key = std::string(module) + ":" + cls + "." + name + "/" + std::to_string(flags);
    auto found = defs->find(key);
    if (found != defs->end()) return found->second;
    const char* doc = nullptr;
    if (sig) {
        // CPython reads a docstring of the form "name(sig)\n--\n\n" as the text signature and
        // shows it through inspect.
        std::string text = std::string(name) + sig + "\n--\n\n";
        char* stored = new char[text.size() + 1];
        std::memcpy(stored, text.c_str(), text.size() + 1);
        doc = stored;
    }
    // The definition keeps the name pointer itself, not a copy, so the name must live as long as
    // the process, as a string literal does.
    PyMethodDef* def = new PyMethodDef{name, fn, flags, doc};
    defs->emplace(key, def);
    return def;
}

static handle builtin(name n) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* v = builtins ? PyDict_GetItemWithError(builtins, n.ptr()) : nullptr;
    if (!v) {
        if (PyErr_Occurred()) throw_error();
        raise(PyExc_SystemError, fstring("builtin missing: %U", handle(n)));
    }
    return v;
}

ClassBuilder::ClassBuilder(const Module& module, const char* name, handle bases)
    : m_module(module), m_name(name), m_bases(borrow(bases)) {}

ClassBuilder& ClassBuilder::add_method(const char* name, const char* sig, PyCFunction fn, int flags) {
    m_members.push_back(Member{name, detail::method_def(m_module.name(), m_name, name, sig, fn, flags), object()});
    return *this;
}

ClassBuilder& ClassBuilder::add_property(const char* name, PyCFunction fn) {
    // A C function object does not bind to instances, so property wraps it and passes the instance
    // as the one argument. That is why a getter is METH_O here and not METH_NOARGS.
    PyMethodDef* def = detail::method_def(m_module.name(), m_name, name, nullptr, fn, METH_O);
    object module_name = str(m_module.name());
    object getter = steal(PyCFunction_NewEx(def, nullptr, module_name.ptr()));
    m_members.push_back(Member{name, nullptr, builtin("property"_n)(getter)});
    return *this;
}

ClassBuilder& ClassBuilder::add_static(const char* name, const char* sig, PyCFunction fn) {
    PyMethodDef* def = detail::method_def(m_module.name(), m_name, name, sig, fn, METH_O);
    object module_name = str(m_module.name());
    object function = steal(PyCFunction_NewEx(def, nullptr, module_name.ptr()));
    m_members.push_back(Member{name, nullptr, builtin("staticmethod"_n)(function)});
    return *this;
}

ClassBuilder& ClassBuilder::attribute(const char* name, handle value) {
    m_members.push_back(Member{name, nullptr, borrow(value)});
    return *this;
}

// The most derived metaclass of the bases, as a class statement picks it.
static object metaclass_of(handle bases) {
    // With no bases the result is type. With bases whose metaclasses are type and then ABCMeta,
    // the winner starts as type, stays so for the first and becomes ABCMeta for the second, since
    // ABCMeta is a subclass of type.
    object winner = borrow(builtin_type());
    for (const object& base : iterate(bases)) {
        object meta = borrow(type(base));
        if (issubclass(meta, winner)) {
            winner = meta;
        } else if (!issubclass(winner, meta)) {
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
    object ns = meta.attr("__prepare__"_n)(name, m_bases);
    ns.setitem("__module__"_n, str(m_module.name()));
    ns.setitem("__qualname__"_n, name);
    // A method descriptor needs the finished type, so a method enters the namespace as None and
    // only holds its place in the order.
    for (const Member& m : m_members) ns.setitem(str(m.name), m.def ? none() : m.value);
    object cls = meta(name, m_bases, ns);
    // A metaclass may be any callable that returns any object. The cast to PyTypeObject below is
    // valid only after this check.
    if (!PyType_Check(cls.ptr())) raise(PyExc_TypeError, std::string("metaclass did not make a class for ") + m_name);
    // Real method descriptors now that the class exists; they replace the placeholders in
    // place, so the body order stays.
    for (const Member& m : m_members) {
        if (!m.def) continue;
        object descr = steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), m.def));
        cls.setattr(str(m.name), descr);
    }
    // The namespace is written first: when the module is not bound this throws, and ref keeps the
    // class it held before.
    m_module.set(m_name, cls);
    if (ref) ref->set(cls);
    return cls;
}

}  // namespace ov
