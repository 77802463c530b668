// The small C++ layer over the CPython limited API that every package is written in.
//
//  - handle: a borrowed PyObject* with no ownership; object: an owning handle (RAII).
//    Make one from a raw pointer with borrow() or steal(); nothing outside this layer
//    touches reference counts.
//  - A failed C API call throws error_already_set with the Python exception left set.
//    Every entry point from Python goes through guard(), which turns C++ exceptions back
//    into the Python exception they stand for (never a crash).
//  - Calls with positional and keyword arguments: f(a, b, arg("replacement") = x).
//  - Naming: every attribute, method and namespace name is an interned "x"_n; each operation
//    has one name, after the Python it stands for: str(x) (a text object) and utf8(x) (its
//    UTF-8 bytes for C++), int_(x), float_(x), bool_(x), tuple(...), list(...), set(...),
//    dict(), issubclass, iter, next, a == b / a < b ... (bool), a + b, a - b, a / b,
//    a | b, a += b, a |= b (objects), fstring("%S ...", x) for texts built from objects.
//    Walks: for (const object& x : iterate(it)), for (const auto& [k, v] : items(mapping)).
//  - Exceptions are caught only by type: discard_if(PyExc_X) after a failed call
//    (discard_if_exception() for "any Exception but MemoryError").
//  - Module namespaces (Module, with partial<F>() for bound module functions), imports with
//    CPython's own errors (imports.cpp), the class builder (ClassBuilder) and the package
//    loader (package.cpp).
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

// Whether the pending exception is an instance of `type` (PyErr_ExceptionMatches); if so it is
// discarded and the result is true, else it stays set. The one way C++ catches a Python error:
//   if (!r) { if (!discard_if(PyExc_AttributeError)) throw_error(); ... }
//   catch (const error_already_set&) { if (!discard_if(PyExc_KeyError)) throw; ... }
bool discard_if(PyObject* type) noexcept;
// discard_if(PyExc_Exception) for the places where a failure of any kind gives a fallback,
// except that a MemoryError stays set and reaches the caller (KeyboardInterrupt and SystemExit
// are no Exception and stay set too).
bool discard_if_exception() noexcept;

class object;
struct kwarg;
class handle;
[[noreturn]] void raise(handle type, handle value);  // raise type(value): value any object, a text as it is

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

    object attr(handle name) const;
    object attr(name n) const;
    // getattr(obj, name, default): only AttributeError gives the default.
    object attr_or(name n, handle fallback) const;
    bool hasattr(name n) const;
    void setattr(handle name, handle value) const;
    void setattr(name n, handle value) const;
    void delattr(handle name) const;
    // self.n(args...) in one step (no bound-method object where the interpreter avoids one).
    template <class... A> object call_method(name n, A&&... a) const;
    // The same with the method's name as a text object (best an interned one).
    template <class... A> object call_method(handle method_name, A&&... a) const;

    // bool(x); x in container; isinstance(x, cls).
    bool truthy() const;
    bool contains(handle item) const;
    bool isinstance(handle cls) const;

    // x[key], x[index], x[key] = value, len(x).
    object getitem(handle key) const;
    object getitem(Py_ssize_t index) const;
    void setitem(handle key, handle value) const;
    Py_ssize_t len() const;

    long long as_longlong() const;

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

// Python's constructors and built-ins, one name each.
object bool_(bool v);
object int_(long long v);
inline object int_(int v) { return int_(static_cast<long long>(v)); }
inline object int_(long v) { return int_(static_cast<long long>(v)); }
object int_(handle value);                    // int(value)
object float_(double v);
object str(std::string_view s);               // a text from UTF-8 (C++ literals, module names)
inline object str(const char* s) { return str(std::string_view(s)); }
object str(handle value);                     // str(value)
// UTF-8 of a text, for the few places where C++ needs bytes; a lone surrogate raises
// UnicodeEncodeError as text.encode() does.
std::string utf8(handle text);
object tuple();
object tuple(std::initializer_list<handle> items);   // (a, b, ...)
object tuple(const std::vector<object>& items);
object tuple(handle iterable);                       // tuple(iterable)
object list();
object list(std::initializer_list<handle> items);    // [a, b, ...]
object list(handle iterable);                        // list(iterable)
object set();
object set(handle iterable);                         // set(iterable)
object dict();
object iter(handle iterable);                        // iter(iterable)
bool issubclass(handle cls, handle base);            // issubclass(cls, base)

// Text of a C format with objects: PyUnicode_FromFormat, so texts keep every code point
// (%S str(x), %R repr(x), %U a text as it is, %s a UTF-8 C string, %d an int, %zd a Py_ssize_t).
namespace detail {
inline PyObject* format_arg(handle h) { return h.ptr(); }
inline const char* format_arg(const char* s) { return s; }
inline int format_arg(int v) { return v; }
inline Py_ssize_t format_arg(Py_ssize_t v) { return v; }
}  // namespace detail
template <class... A> object fstring(const char* format, const A&... a) {
    PyObject* text = PyUnicode_FromFormat(format, detail::format_arg(a)...);
    if (!text) throw_error();
    return object(text, object::steal_t{});
}

// Methods of the built-in containers.
void list_append(handle lst, handle item);   // lst.append(item)
void set_add(handle s, handle item);         // s.add(item)
void set_discard(handle s, handle item);     // s.discard(item)
void set_update(handle s, handle iterable);  // s.update(iterable)
object set_union(handle a, handle b);        // set(a).union(b): a new set of a's items and any iterable b's

// Operators, as Python evaluates them. The comparisons give the truth of the result.
object operator+(handle a, handle b);
object operator-(handle a, handle b);
object operator/(handle a, handle b);
object operator|(handle a, handle b);
object& operator+=(object& a, handle b);  // a += b, a bound to the result
object& operator|=(object& a, handle b);
bool operator==(handle a, handle b);
bool operator!=(handle a, handle b);
bool operator<(handle a, handle b);
bool operator<=(handle a, handle b);
bool operator>(handle a, handle b);
bool operator>=(handle a, handle b);

// Types. type(obj) is borrowed: obj keeps its type alive.
inline handle type(handle obj) { return handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))); }
inline handle builtin_type() { return handle(reinterpret_cast<PyObject*>(&PyType_Type)); }

// Texts (exact or not), with the interpreter's errors as exceptions. Positions are in code points.
object substring(handle text, Py_ssize_t start, Py_ssize_t end);
object split(handle text, handle separator);
object join(handle separator, handle items);  // separator.join(items)
// Whether text[start:end] begins with prefix.
bool starts_with(handle text, handle prefix, Py_ssize_t start, Py_ssize_t end);

// Conversions used by the call operator.
inline object to_py(handle h) { return borrow(h); }
inline object to_py(PyObject* p) { return borrow(p); }  // never the bool conversion
inline object to_py(const object& o) { return o; }
inline object to_py(object&& o) { return std::move(o); }
inline object to_py(const char* s) { return str(s); }
inline object to_py(const std::string& s) { return str(s); }
inline object to_py(std::string_view s) { return str(s); }
inline object to_py(bool v) { return bool_(v); }
inline object to_py(int v) { return int_(v); }
inline object to_py(long v) { return int_(v); }
inline object to_py(long long v) { return int_(v); }
inline object to_py(double v) { return float_(v); }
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
        kwargs.setitem(str(k.name), k.value);
    }
    void add(const kwarg& k) {
        if (!kwargs.valid()) kwargs = dict();
        kwargs.setitem(str(k.name), k.value);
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
// for (const auto& [key, value] : items(mapping)) ...: mapping.items(), each item unpacked into two,
// with Python's errors (a dictionary that changes size while it is walked raises RuntimeError).
class items {
public:
    explicit items(handle mapping) : m_it(iter(mapping.call_method(handle(interned_items())))) {}
    class iterator {
    public:
        iterator() = default;
        explicit iterator(handle it) : m_it(it) { advance(); }
        const std::pair<object, object>& operator*() const { return m_pair; }
        iterator& operator++() {
            advance();
            return *this;
        }
        bool operator!=(const iterator& other) const { return m_it.ptr() != other.m_it.ptr(); }

    private:
        void advance();
        handle m_it;
        std::pair<object, object> m_pair;
    };
    iterator begin() { return iterator(m_it); }
    iterator end() { return iterator(); }

private:
    static PyObject* interned_items();
    object m_it;
};

// super(cls, self).n
object super_attr(handle cls, handle self, name n);
object super_attr(handle cls, handle self, handle name_text);
class ClassRef;
object super_attr(const ClassRef& cls, handle self, name n);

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

class Args;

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
    object operator[](::ov::name n) const { return lookup(handle(n.ptr())); }
    // The same with the name as a text object (best an interned one).
    object lookup(handle key) const;
    void set(const char* name, handle value) const;

    // A function of this module with its first argument bound, as functools.partial(f, first)
    // would be: calling it with x gives F(first, x).
    template <object (*F)(handle, handle)> object partial(const char* name, handle first) const;

private:
    object bound_function(const char* name, PyCFunction fn, handle first) const;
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
// The method definition of a member or module function, kept for the life of the process
// (it holds no Python objects) and reused when a submodule executes again.
PyMethodDef* method_def(const char* module, const char* owner, const char* name, const char* text_signature,
                        PyCFunction fn, int flags);
}  // namespace detail

template <object (*F)(handle, handle)> object Module::partial(const char* name, handle first) const {
    return bound_function(name, reinterpret_cast<PyCFunction>(&detail::tramp_onearg<F>), first);
}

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
