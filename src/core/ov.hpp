// The small C++ layer over the CPython limited API that every package is written in.
//
//  - handle: a borrowed PyObject* with no ownership; object: an owning handle (RAII).
//    Make one from a raw pointer with borrow() or steal(); nothing outside this layer
//    touches reference counts.
//  - A failed C API call throws error_already_set with the Python exception left set.
//    Every entry point from Python goes through guard(), which turns C++ exceptions back
//    into the Python exception they stand for (never a crash).
//  - Calls with positional and keyword arguments: f(a, b, arg("replacement") = x).
//  - Module namespaces (Module), imports with CPython's own errors (imports.cpp), the class
//    builder (ClassBuilder) and the package loader (package.cpp).
#pragma once

#ifndef Py_LIMITED_API
#error "build with Py_LIMITED_API=0x03080000"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov {

// The Python exception is set; unwinding carries it to the entry point.
struct error_already_set final : std::exception {
    const char* what() const noexcept override { return "Python exception set"; }
};

// Throws error_already_set; sets SystemError first when no exception is pending.
[[noreturn]] void throw_error();

inline PyObject* check(PyObject* p) {
    if (!p) throw_error();
    return p;
}
inline int check_int(int r) {
    if (r < 0) throw_error();
    return r;
}

// Sets a Python exception and throws.
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise(PyObject* type);                  // raise type (no arguments)
[[noreturn]] void raise_with(PyObject* type, PyObject* value);  // raise type(value), value any object

class object;
struct kwarg;
class handle;

// An interned name made on its first use and kept for the life of the process: the fast key
// for attribute and namespace lookups (the interpreter's attribute caches key on interned
// texts; a text made anew for every lookup misses them). Written "parm"_n (using namespace
// ov::literals, or inside namespace ov).
struct name {
    PyObject* (*fetch)();
    PyObject* ptr() const { return fetch(); }
};
template <std::size_t N> struct fixed_string {
    char text[N];
    constexpr fixed_string(const char (&t)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = t[i];
    }
};
PyObject* intern(const char* text);
template <fixed_string S> PyObject* interned() {
    static PyObject* p = intern(S.text);  // never released: no destructor after the interpreter is gone
    return p;
}
inline namespace literals {
template <fixed_string S> constexpr name operator""_n() { return name{&interned<S>}; }
}  // namespace literals

class handle {
public:
    handle() = default;
    handle(PyObject* p) : m_ptr(p) {}
    handle(name n) : m_ptr(n.ptr()) {}  // the interned text (kept for the process's life)

    PyObject* ptr() const { return m_ptr; }
    bool valid() const { return m_ptr != nullptr; }
    bool is_none() const { return m_ptr == Py_None; }
    bool is(handle other) const { return m_ptr == other.m_ptr; }

    object attr(const char* name) const;
    object attr(handle name) const;
    object attr(name n) const;
    // getattr(obj, name, default): only AttributeError gives the default.
    object attr_or(const char* name, handle fallback) const;
    object attr_or(name n, handle fallback) const;
    bool hasattr(const char* name) const;
    void setattr(const char* name, handle value) const;
    void setattr(handle name, handle value) const;
    void setattr(name n, handle value) const;
    // self.n(args...) in one step (no bound-method object where the interpreter avoids one).
    template <class... A> object call_method(name n, A&&... a) const;
    // The same with the method's name as a text object (best an interned one).
    template <class... A> object call_method(handle method_name, A&&... a) const;
    void delattr(handle name) const;

    // Host truth test (bool(x)).
    bool truthy() const;
    // x == y, x in container.
    bool equals(handle other) const;
    bool contains(handle item) const;
    bool isinstance(handle cls) const;
    object type() const;

    object getitem(handle key) const;
    object getitem(Py_ssize_t index) const;
    Py_ssize_t len() const;

    // str(x) as UTF-8; repr(x) likewise.
    std::string str() const;
    std::string repr() const;
    object str_obj() const;

    long long as_longlong() const;
    double as_double() const;

    object call(handle args_tuple) const;
    object call(handle args_tuple, handle kwargs_dict) const;
    template <class... A> object operator()(A&&... a) const;

protected:
    PyObject* m_ptr = nullptr;
};

class object : public handle {
public:
    object() = default;
    object(const object& o) : handle(o.m_ptr) { Py_XINCREF(m_ptr); }
    object(object&& o) noexcept : handle(o.m_ptr) { o.m_ptr = nullptr; }
    ~object() { Py_XDECREF(m_ptr); }
    object& operator=(const object& o) {
        if (this != &o) {
            PyObject* old = m_ptr;
            m_ptr = o.m_ptr;
            Py_XINCREF(m_ptr);
            Py_XDECREF(old);
        }
        return *this;
    }
    object& operator=(object&& o) noexcept {
        if (this != &o) {
            PyObject* old = m_ptr;
            m_ptr = o.m_ptr;
            o.m_ptr = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    // Gives up ownership (for returning to Python).
    PyObject* release() {
        PyObject* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }

    struct steal_t {};
    struct borrow_t {};
    object(PyObject* p, steal_t) : handle(p) {}
    object(PyObject* p, borrow_t) : handle(p) { Py_XINCREF(m_ptr); }
};

// From a new reference; a null pointer means the call failed and throws.
inline object steal(PyObject* p) { return object(check(p), object::steal_t{}); }
inline object borrow(handle h) { return object(h.ptr(), object::borrow_t{}); }
// Null stays null (no error check), for optional results.
inline object steal_or_null(PyObject* p) { return object(p, object::steal_t{}); }

inline object none() { return borrow(Py_None); }
inline object boolean(bool v) { return borrow(v ? Py_True : Py_False); }
object str(std::string_view s);
object integer(long long v);
object floating(double v);
object tuple(std::initializer_list<handle> items);
object tuple_from(const std::vector<object>& items);
object list(std::initializer_list<handle> items = {});
object dict();
object set();
void list_append(handle lst, handle item);
void list_extend(handle lst, handle items);  // lst += items (a list is copied in one step)
object set_of(handle iterable);              // set(iterable)
void set_discard(handle s, handle item);     // s.discard(item)
object int_of(handle value);                 // int(value)
object true_divide(handle a, handle b);      // a / b (path joins among them)
object inplace_add(handle a, handle b);      // a += b, the result to bind
object inplace_or(handle a, handle b);       // a |= b, the result to bind
object add(handle a, handle b);              // a + b
object subtract(handle a, handle b);         // a - b
object rich_compare(handle a, handle b, int op);  // a == b (Py_EQ, ...), the result object itself
object iter(handle iterable);                // iter(iterable)
void dict_set(handle d, handle key, handle value);
void dict_set(handle d, const char* key, handle value);
void set_add(handle s, handle item);
// set.update / set union into a new set.
object set_union(handle a, handle b);
void set_update(handle s, handle iterable);
object list_of(handle iterable);
Py_hash_t hash(handle obj);                   // hash(obj)
bool is_subclass(handle cls, handle base);    // issubclass(cls, base)

// Types. type_of gives type(obj) without a new reference (obj keeps its type alive).
inline handle type_of(handle obj) { return handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))); }
inline bool is_type(handle obj) { return PyType_Check(obj.ptr()); }
// Whether type a is b or derives from it, by the types alone (no __subclasscheck__); both types.
inline bool is_subtype(handle a, handle b) {
    return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(a.ptr()), reinterpret_cast<PyTypeObject*>(b.ptr())) != 0;
}
inline handle builtin_type() { return handle(reinterpret_cast<PyObject*>(&PyType_Type)); }
inline handle builtin_object() { return handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)); }

// Texts (exact or not), with the interpreter's errors as exceptions. Positions are in code points;
// direction 1 searches forward, -1 backward; -1 means not found.
Py_ssize_t find_char(handle text, Py_UCS4 ch, Py_ssize_t start, Py_ssize_t end, int direction = 1);
Py_ssize_t find(handle text, handle sub, Py_ssize_t start, Py_ssize_t end, int direction = 1);
object substring(handle text, Py_ssize_t start, Py_ssize_t end);
object concat(handle a, handle b);
object split(handle text, handle separator);
object join(handle separator, handle items);  // separator.join(items)
// Whether text[start:end] begins with prefix.
bool starts_with(handle text, handle prefix, Py_ssize_t start, Py_ssize_t end);
object tuple_of(handle iterable);

// Conversions used by the call operator.
inline object to_py(handle h) { return borrow(h); }
inline object to_py(PyObject* p) { return borrow(p); }  // never the bool conversion
inline object to_py(const object& o) { return o; }
inline object to_py(object&& o) { return std::move(o); }
inline object to_py(const char* s) { return str(s); }
inline object to_py(const std::string& s) { return str(s); }
inline object to_py(std::string_view s) { return str(s); }
inline object to_py(bool v) { return boolean(v); }
inline object to_py(int v) { return integer(v); }
inline object to_py(long v) { return integer(v); }
inline object to_py(long long v) { return integer(v); }
inline object to_py(double v) { return floating(v); }
inline object to_py(std::nullptr_t) { return none(); }
inline object to_py(name n) { return borrow(n.ptr()); }

// Keyword arguments: f(x, arg("replacement") = "(-?[0-9]+)").
struct kwarg {
    const char* name;
    object value;
};
struct arg {
    const char* name;
    explicit arg(const char* n) : name(n) {}
    template <class T> kwarg operator=(T&& v) const { return kwarg{name, to_py(std::forward<T>(v))}; }
};

namespace detail {
struct call_builder {
    std::vector<object> positional;
    object kwargs;
    void add(kwarg&& k) {
        if (!kwargs.valid()) kwargs = dict();
        dict_set(kwargs, k.name, k.value);
    }
    void add(const kwarg& k) {
        if (!kwargs.valid()) kwargs = dict();
        dict_set(kwargs, k.name, k.value);
    }
    template <class T> void add(T&& v) { positional.push_back(to_py(std::forward<T>(v))); }
};
object call_vector(handle callable, const std::vector<object>& positional, handle kwargs);
}  // namespace detail

namespace detail {
template <class T> inline constexpr bool is_kwarg = std::is_same_v<std::decay_t<T>, kwarg>;
}

template <class... A> object handle::operator()(A&&... a) const {
    if constexpr (!(detail::is_kwarg<A> || ...)) {
        // Positional arguments only: one vectorcall where the interpreter has it.
        return [&](const auto&... objs) {
            return steal(PyObject_CallFunctionObjArgs(m_ptr, objs.ptr()..., nullptr));
        }(to_py(std::forward<A>(a))...);
    }
    detail::call_builder b;
    b.positional.reserve(sizeof...(A));
    (b.add(std::forward<A>(a)), ...);
    return detail::call_vector(*this, b.positional, b.kwargs);
}

template <class... A> object handle::call_method(name n, A&&... a) const {
    return call_method(handle(n.ptr()), std::forward<A>(a)...);
}

template <class... A> object handle::call_method(handle method_name, A&&... a) const {
    return [&](const auto&... objs) {
        return steal(PyObject_CallMethodObjArgs(m_ptr, method_name.ptr(), objs.ptr()..., nullptr));
    }(to_py(std::forward<A>(a))...);
}

// for (object item : iterate(x)) ...  (errors of the iteration throw)
class iterate {
public:
    explicit iterate(handle iterable);
    class iterator {
    public:
        iterator() = default;
        iterator(object it) : m_it(std::move(it)) { advance(); }
        const object& operator*() const { return m_value; }
        iterator& operator++() {
            advance();
            return *this;
        }
        bool operator!=(const iterator& other) const { return m_value.ptr() != other.m_value.ptr(); }

    private:
        void advance();
        object m_it;
        object m_value;
    };
    iterator begin() { return iterator(m_it); }
    iterator end() { return iterator(); }

private:
    object m_it;
};

// next(iterator): the next item, or a null object when exhausted (errors throw).
object next_or_null(handle iterator);
// next(iterator) as Python does it: StopIteration when exhausted.
object next(handle iterator);

// a, b, ... = iterable: exactly n items, with the interpreter's ValueError texts.
std::vector<object> unpack(handle iterable, std::size_t n);
// a.union(b): a new set of a's items and the items of any iterable b.
object set_union_of(handle a, handle b);

// super(cls, self).name
object super_attr(handle cls, handle self, const char* name);
class ClassRef;
object super_attr(const ClassRef& cls, handle self, const char* name);

// Entry-point guard: runs f, turns any C++ exception into a Python error and a null result.
void set_error_from_current_exception() noexcept;
template <class F> PyObject* guard(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}
template <class F> int guard_int(F&& f) noexcept {
    try {
        f();
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

// -------------------------------------------------------------------------------------
// Module namespaces. Each submodule has one static Module; its exec function binds it to
// the module object being executed. importlib.reload executes the same module object again,
// so nothing changes for it; a module dropped from sys.modules and imported anew is a new
// module object, and from then on the members of both look names up in the new one. Names bound at import time are looked up here at use
// time (as Python looks up globals), so a TD or a test can replace them.
class Module {
public:
    explicit Module(const char* qualified_name) : m_name(qualified_name) {}
    const char* name() const { return m_name; }
    // Called at the start of the exec function; keep the result alive until the function
    // returns: when the exec fails, the namespace goes back to the module that executed
    // before (so its classes keep working), as a failed import leaves that module alone.
    class Binding {
    public:
        Binding(Module& m, PyObject* previous) : m_module(m), m_previous(previous), m_exceptions(std::uncaught_exceptions()) {}
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
        ~Binding();

    private:
        Module& m_module;
        PyObject* m_previous;  // strong reference or null
        int m_exceptions;
    };
    [[nodiscard]] Binding bind(handle module);
    // Gives the namespace back (for a Module that does not live as long as the library).
    void unbind();
    handle dict() const { return m_dict; }
    handle module() const;
    // Global lookup with the builtins as fallback; NameError when missing.
    object operator[](const char* name) const;
    object operator[](::ov::name n) const { return lookup(handle(n.ptr())); }
    // The same with the name as a text object (best an interned one).
    object lookup(handle key) const;
    void set(const char* name, handle value) const;

private:
    const char* m_name;
    PyObject* m_dict = nullptr;  // strong reference, replaced on each exec
};

// import m  /  import a.b (binds "a")  /  import m as k
void import_module(const Module& m, const char* module_name, const char* as_name = nullptr);
// from m import n [as k], ...  in one statement
struct import_name {
    const char* name;
    const char* as = nullptr;
};
void import_from(const Module& m, const char* module_name, std::initializer_list<import_name> names);
// Imports a module and gives it (no binding): used for imports made while a member runs.
object import(const char* module_name);
// The object that `from module_name import name` would bind, with the same errors.
object import_attr(const char* module_name, const char* name);

// Whether sys.version_info (read now) is at least major.minor.
bool version_at_least(int major, int minor);

// Version gate: raises exc_type when sys.version_info (read now) is below major.minor.
void require_python(int major, int minor, PyObject* exc_type, const char* module_name,
                    const char* message_start);

// -------------------------------------------------------------------------------------
// Class builder.
//
// Member functions are plain C++ functions:
//   object f(handle self)                        method without arguments, or property getter
//   object f(handle self, handle x)              method of one positional argument
//   object f(handle self, const Args& a)         method with positional/keyword arguments
//   object f(handle x)                           static method of one argument
class Args {
public:
    Args(PyObject* args, PyObject* kwargs) : m_args(args), m_kwargs(kwargs) {}
    // Binds the call to the given parameter names (after self): the first `required` are
    // required; the rest default to `defaults` (None where not given). Errors read like
    // CPython's for a Python function named `qualname`.
    std::vector<object> bind(const char* qualname, std::initializer_list<const char*> names,
                             std::size_t required) const;

private:
    PyObject* m_args;
    PyObject* m_kwargs;
};

using fn_noargs = object (*)(handle);
using fn_onearg = object (*)(handle, handle);
using fn_args = object (*)(handle, const Args&);

namespace detail {
template <fn_noargs F> PyObject* tramp_noargs(PyObject* self, PyObject*) {
    return guard([&] { return F(self).release(); });
}
template <fn_onearg F> PyObject* tramp_onearg(PyObject* self, PyObject* a) {
    return guard([&] { return F(self, a).release(); });
}
template <fn_args F> PyObject* tramp_args(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] { return F(self, Args(args, kwargs)).release(); });
}
// Getter / static method: a C function object called with one argument (m_self is null).
template <fn_noargs F> PyObject* tramp_getter(PyObject*, PyObject* instance) {
    return guard([&] { return F(instance).release(); });
}
template <fn_noargs F> PyObject* tramp_static(PyObject*, PyObject* a) {
    return guard([&] { return F(a).release(); });
}
}  // namespace detail

// Holds a class defined by a submodule (for super() calls and isinstance tests); set again
// every time the submodule executes.
class ClassRef {
public:
    void set(handle cls);
    handle get() const { return m_cls; }
    // The class to start a super() lookup from for `self`: the held class, or, for an
    // instance made before the submodule executed again (reload), the class of the same
    // module and qualified name in its own MRO.
    object defining_for(handle self) const;

private:
    PyObject* m_cls = nullptr;
};

class ClassBuilder {
public:
    // bases: a tuple (possibly empty). The class gets __module__ and __qualname__.
    ClassBuilder(const Module& module, const char* name, handle bases);

    // `text_signature` is the parameter list as inspect shows it, e.g. "($self, node, /)".
    template <fn_noargs F> ClassBuilder& method(const char* name, const char* text_signature = "($self, /)") {
        return add_method(name, text_signature, reinterpret_cast<PyCFunction>(&detail::tramp_noargs<F>), METH_NOARGS);
    }
    template <fn_onearg F> ClassBuilder& method(const char* name, const char* text_signature) {
        return add_method(name, text_signature, reinterpret_cast<PyCFunction>(&detail::tramp_onearg<F>), METH_O);
    }
    template <fn_args F> ClassBuilder& method(const char* name, const char* text_signature) {
        return add_method(name, text_signature, reinterpret_cast<PyCFunction>(&detail::tramp_args<F>),
                          METH_VARARGS | METH_KEYWORDS);
    }
    template <fn_noargs F> ClassBuilder& property(const char* name) {
        return add_property(name, reinterpret_cast<PyCFunction>(&detail::tramp_getter<F>));
    }
    template <fn_noargs F> ClassBuilder& staticmethod(const char* name, const char* text_signature) {
        return add_static(name, text_signature, reinterpret_cast<PyCFunction>(&detail::tramp_static<F>));
    }
    // A plain class attribute, in body order.
    ClassBuilder& attribute(const char* name, handle value);

    // Creates the class (metaclass of the bases, __prepare__, members in body order), binds
    // it in the module namespace under its name, stores it in `ref` and gives it.
    object finish(ClassRef* ref = nullptr);

private:
    ClassBuilder& add_method(const char* name, const char* sig, PyCFunction fn, int flags);
    ClassBuilder& add_property(const char* name, PyCFunction fn);
    ClassBuilder& add_static(const char* name, const char* sig, PyCFunction fn);

    struct Member {
        const char* name;
        PyMethodDef* def;  // for methods (descriptor made once the class exists)
        object value;      // for properties, static methods and attributes
    };
    const Module& m_module;
    const char* m_name;
    object m_bases;
    std::vector<Member> m_members;
};

// -------------------------------------------------------------------------------------
// Package loader.
struct Submodule {
    const char* name;  // "SOPNode"
    void (*exec)(handle module);
};
// Turns the package module into a package of lazily executed C++ submodules: sets
// __path__ to [], _submodules, and installs the package's finder on sys.meta_path.
void init_package(handle package, const char* package_name, const Submodule* table, std::size_t count);

}  // namespace ov

// The init function of a package: multi-phase initialisation whose exec slot turns the
// module into a package of the submodules in TABLE (an array of ov::Submodule).
#if defined(_WIN32)
#define OV_EXPORT extern "C" __declspec(dllexport)
#else
#define OV_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#define OV_PACKAGE(NAME, DOC, TABLE)                                                                    \
    static int NAME##_package_exec(PyObject* m) {                                                      \
        return ::ov::guard_int(                                                                         \
            [&] { ::ov::init_package(m, #NAME, TABLE, sizeof(TABLE) / sizeof(TABLE[0])); });            \
    }                                                                                                   \
    static PyModuleDef_Slot NAME##_package_slots[] = {                                                  \
        {Py_mod_exec, reinterpret_cast<void*>(&NAME##_package_exec)}, {0, nullptr}};                    \
    static PyModuleDef NAME##_package_def = {PyModuleDef_HEAD_INIT, #NAME, DOC, 0, nullptr,             \
                                             NAME##_package_slots, nullptr, nullptr, nullptr};          \
    OV_EXPORT PyObject* PyInit_##NAME(void) { return PyModuleDef_Init(&NAME##_package_def); }
