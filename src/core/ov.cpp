// Owning handles, errors, calls and iteration over the limited API.
#include "ov.hpp"

#include <cstring>
#include <string>

namespace ov {

void throw_error() {
    // Keeps the rule that error_already_set travels only with a Python exception pending. Without
    // it a null result with no exception would reach the interpreter as a broken return.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw error_already_set();
}

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw error_already_set();
}
void raise(PyObject* type, const std::string& message) { raise(type, message.c_str()); }
void raise(PyObject* type) {
    PyErr_SetNone(type);
    throw error_already_set();
}
void raise(handle type, handle value) {
    PyErr_SetObject(type.ptr(), value.ptr());
    throw error_already_set();
}

bool discard_if(PyObject* type) noexcept {
    // To be called only while an exception is pending. On a mismatch nothing is cleared, so the
    // caller can go straight to throw_error or a rethrow.
    if (!PyErr_ExceptionMatches(type)) return false;
    PyErr_Clear();
    return true;
}

bool discard_if_exception() noexcept {
    // MemoryError is a subclass of Exception, so it has to be ruled out before the wider test,
    // which would clear it.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
    return discard_if(PyExc_Exception);
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type. It
        // works only inside a catch block, as in guard and guard_int; with no active exception a
        // bare throw ends the process.
        throw;
    } catch (const error_already_set&) {
        // The Python exception is normally still set and is left alone. error_already_set and
        // std::bad_alloc both derive from std::exception, so their clauses must stay ahead of that
        // one.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "internal error: unknown C++ exception");
    }
}

// ---- handle ---------------------------------------------------------------------------

object handle::attr(handle name) const { return steal(PyObject_GetAttr(m_ptr, name.ptr())); }
object handle::attr(name n) const { return steal(PyObject_GetAttr(m_ptr, n.ptr())); }
void handle::setattr(name n, handle value) const { check_int(PyObject_SetAttr(m_ptr, n.ptr(), value.ptr())); }

// A failure throws out of the static initialiser in interned(), which leaves the static unset, so
// the next use of the name tries again.
PyObject* intern(const char* text) { return check(PyUnicode_InternFromString(text)); }

object handle::attr_or(name n, handle fallback) const {
    PyObject* r = PyObject_GetAttr(m_ptr, n.ptr());
    if (r) return steal(r);
    if (!discard_if(PyExc_AttributeError)) throw_error();
    // The fallback may be a null handle. borrow accepts null and returns a null object, which lets
    // callers tell "absent" from an attribute that is None.
    return borrow(fallback);
}

// An attribute whose value is None still counts as present, since only the null fallback is not
// valid. Errors other than AttributeError throw.
bool handle::hasattr(name n) const { return attr_or(n, handle()).valid(); }

void handle::setattr(handle name, handle value) const { check_int(PyObject_SetAttr(m_ptr, name.ptr(), value.ptr())); }
// PyObject_SetAttr with a null value deletes the attribute.
void handle::delattr(handle name) const { check_int(PyObject_SetAttr(m_ptr, name.ptr(), nullptr)); }

// The C call returns 1, 0 or -1. check_int throws on -1, so an error in __bool__ is never taken
// for false; the two tests below work in the same way.
bool handle::truthy() const { return check_int(PyObject_IsTrue(m_ptr)) == 1; }
bool handle::contains(handle item) const { return check_int(PySequence_Contains(m_ptr, item.ptr())) == 1; }
bool handle::isinstance(handle cls) const { return check_int(PyObject_IsInstance(m_ptr, cls.ptr())) == 1; }

object handle::getitem(handle key) const { return steal(PyObject_GetItem(m_ptr, key.ptr())); }
object handle::getitem(Py_ssize_t index) const {
    object key = steal(PyLong_FromSsize_t(index));
    return steal(PyObject_GetItem(m_ptr, key.ptr()));
}
void handle::setitem(handle key, handle value) const { check_int(PyObject_SetItem(m_ptr, key.ptr(), value.ptr())); }
Py_ssize_t handle::len() const {
    Py_ssize_t n = PyObject_Size(m_ptr);
    if (n < 0) throw_error();
    return n;
}

long long handle::as_longlong() const {
    long long v = PyLong_AsLongLong(m_ptr);
    // -1 is both a legal value and the error mark, so the pending exception decides. An int too
    // large for long long arrives here as OverflowError.
    if (v == -1 && PyErr_Occurred()) throw_error();
    return v;
}

object handle::call(handle args_tuple) const { return steal(PyObject_Call(m_ptr, args_tuple.ptr(), nullptr)); }
object handle::call(handle args_tuple, handle kwargs_dict) const {
    return steal(PyObject_Call(m_ptr, args_tuple.ptr(), kwargs_dict.ptr()));
}

// ---- constructors and built-ins ------------------------------------------------------

object bool_(bool v) { return borrow(v ? Py_True : Py_False); }
object int_(long long v) { return steal(PyLong_FromLongLong(v)); }
object int_(handle value) { return steal(PyNumber_Long(value.ptr())); }
object float_(double v) { return steal(PyFloat_FromDouble(v)); }
object str(std::string_view s) {
    // The length is passed along, so null characters inside the text are kept. Invalid UTF-8 fails
    // and throws.
    return steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
object str(handle value) { return steal(PyObject_Str(value.ptr())); }

std::string utf8(handle text) {
    object bytes = steal(PyUnicode_AsUTF8String(text.ptr()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size also permits null bytes in the data; without a size pointer the call
    // would reject them with ValueError. `data` points into `bytes`, so the std::string copy has
    // to be made while that object is alive.
    check_int(PyBytes_AsStringAndSize(bytes.ptr(), &data, &size));
    return std::string(data, static_cast<std::size_t>(size));
}

object tuple() { return steal(PyTuple_New(0)); }
object tuple(std::initializer_list<handle> items) {
    object t = steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (handle h : items) {
        // PyTuple_SetItem takes over a reference, while the caller keeps its own, so one is added
        // first. The items must not be null.
        Py_INCREF(h.ptr());
        PyTuple_SetItem(t.ptr(), i++, h.ptr());  // steals the new reference
    }
    return t;
}
object tuple(const std::vector<object>& items) {
    object t = steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (const object& h : items) {
        Py_INCREF(h.ptr());
        PyTuple_SetItem(t.ptr(), i++, h.ptr());
    }
    return t;
}
object tuple(handle iterable) { return steal(PySequence_Tuple(iterable.ptr())); }

object list() { return steal(PyList_New(0)); }
object list(std::initializer_list<handle> items) {
    object l = list();
    for (handle h : items) check_int(PyList_Append(l.ptr(), h.ptr()));
    return l;
}
object list(handle iterable) { return steal(PySequence_List(iterable.ptr())); }
object set() { return steal(PySet_New(nullptr)); }
object set(handle iterable) { return steal(PySet_New(iterable.ptr())); }
object dict() { return steal(PyDict_New()); }
object iter(handle iterable) { return steal(PyObject_GetIter(iterable.ptr())); }
bool issubclass(handle cls, handle base) { return check_int(PyObject_IsSubclass(cls.ptr(), base.ptr())) == 1; }

void list_append(handle lst, handle item) { check_int(PyList_Append(lst.ptr(), item.ptr())); }
void set_add(handle s, handle item) { check_int(PySet_Add(s.ptr(), item.ptr())); }
void set_discard(handle s, handle item) { check_int(PySet_Discard(s.ptr(), item.ptr())); }
void set_update(handle s, handle iterable) {
    for (const object& item : iterate(iterable)) set_add(s, item);
}
object set_union(handle a, handle b) {
    // The union is built in a fresh set, so `a` is not changed.
    object result = set(a);
    // The |= of a set accepts only sets and frozensets. Any other iterable, such as a list, is
    // added item by item through set_update.
    if (PyAnySet_Check(b.ptr())) return result |= b;
    set_update(result, b);
    return result;
}

// ---- operators ------------------------------------------------------------------------

object operator+(handle a, handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
object operator-(handle a, handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
object operator/(handle a, handle b) { return steal(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
object operator|(handle a, handle b) { return steal(PyNumber_Or(a.ptr(), b.ptr())); }
object& operator+=(object& a, handle b) {
    // An in-place add may return a different object, as it does for ints and texts, so `a` is
    // bound to the result. When the call fails, steal throws before the assignment and `a` keeps
    // its value.
    a = steal(PyNumber_InPlaceAdd(a.ptr(), b.ptr()));
    return a;
}
object& operator|=(object& a, handle b) {
    a = steal(PyNumber_InPlaceOr(a.ptr(), b.ptr()));
    return a;
}
static bool compare(handle a, handle b, int op) {
    // PyObject_RichCompareBool treats identical objects as equal without calling __eq__, as list
    // membership does, so a NaN compared with the same NaN object gives true for == and false for
    // !=.
    return check_int(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) == 1;
}
bool operator==(handle a, handle b) { return compare(a, b, Py_EQ); }
bool operator!=(handle a, handle b) { return compare(a, b, Py_NE); }
bool operator<(handle a, handle b) { return compare(a, b, Py_LT); }
bool operator<=(handle a, handle b) { return compare(a, b, Py_LE); }
bool operator>(handle a, handle b) { return compare(a, b, Py_GT); }
bool operator>=(handle a, handle b) { return compare(a, b, Py_GE); }

object substring(handle text, Py_ssize_t start, Py_ssize_t end) {
    return steal(PyUnicode_Substring(text.ptr(), start, end));
}
// The -1 means no limit on the number of splits.
object split(handle text, handle separator) { return steal(PyUnicode_Split(text.ptr(), separator.ptr(), -1)); }
object join(handle separator, handle items) { return steal(PyUnicode_Join(separator.ptr(), items.ptr())); }
bool starts_with(handle text, handle prefix, Py_ssize_t start, Py_ssize_t end) {
    // The last argument chooses the end to compare: -1 tests for a prefix, and a positive value
    // would test for a suffix. In the result -1 means an error and 1 a match.
    Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), start, end, -1);
    if (r == -1) throw_error();
    return r == 1;
}

object detail::call_vector(handle callable, const std::vector<object>& positional, handle kwargs) {
    // PyObject_Call insists on a tuple, even an empty one. kwargs may be a null handle, which
    // means no keywords.
    object args = tuple(positional);
    return steal(PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()));
}

// ---- iteration ------------------------------------------------------------------------

iterate::iterate(handle iterable) : m_it(steal(PyObject_GetIter(iterable.ptr()))) {}

void iterate::iterator::advance() {
    PyObject* next = PyIter_Next(m_it.ptr());
    if (!next) {
        if (PyErr_Occurred()) throw_error();
        // A null m_value marks the end. end() is a default iterator with a null value and
        // operator!= compares the values, so the range loop stops here.
        m_value = object();
        return;
    }
    m_value = steal(next);
}

PyObject* items::interned_items() { return interned<"items">(); }

void items::iterator::advance() {
    object item = next_or_null(m_it);
    if (!item.valid()) {
        // Here the end is marked by the iterator handle, because operator!= compares m_it and
        // end() holds a null one. The handle is only borrowed from the `items` object, which must
        // outlive its iterators, as it does in a range for.
        m_it = handle();
        m_pair = {};
        return;
    }
    // An exact tuple of two (what a dict's items give) is read directly: the same two objects
    // that unpacking gives, at a fraction of its cost on the walks of many short items.
    if (PyTuple_CheckExact(item.ptr()) && PyTuple_Size(item.ptr()) == 2) {
        // PyTuple_GetItem lends its result, and `item` is released on return, so the pair takes
        // references of its own.
        m_pair = {borrow(PyTuple_GetItem(item.ptr(), 0)), borrow(PyTuple_GetItem(item.ptr(), 1))};
        return;
    }
    // Everything else, including tuple subclasses and pairs of the wrong length, takes the general
    // route and gets the usual unpacking errors.
    std::vector<object> pair = unpack(item, 2);
    m_pair = {std::move(pair[0]), std::move(pair[1])};
}

object next_or_null(handle iterator) {
    // PyIter_Next needs an iterator; anything else would crash where next() raises.
    if (!PyIter_Check(iterator.ptr()))
        raise(PyExc_TypeError, fstring("'%S' object is not an iterator", type(iterator).attr("__name__"_n)));
    PyObject* n = PyIter_Next(iterator.ptr());
    // PyIter_Next returns null at the end and on failure, and it clears StopIteration itself.
    // After this test a null result can only mean that the iterator is exhausted.
    if (!n && PyErr_Occurred()) throw_error();
    return steal_or_null(n);
}

object next(handle iterator) {
    object n = next_or_null(iterator);
    if (!n.valid()) {
        PyErr_SetNone(PyExc_StopIteration);
        throw error_already_set();
    }
    return n;
}

std::vector<object> unpack(handle iterable, std::size_t n) {
    PyObject* it = PyObject_GetIter(iterable.ptr());
    if (!it) {
        // The interpreter words this case differently from a failed iter(), so the TypeError is
        // replaced. Other errors from __iter__ pass through.
        if (!discard_if(PyExc_TypeError)) throw_error();
        raise(PyExc_TypeError, fstring("cannot unpack non-iterable %S object", type(iterable).attr("__name__"_n)));
    }
    object iter = steal(it);
    std::vector<object> out;
    out.reserve(n);
    // At most n + 1 items are read, so an endless iterator is fine. With n = 2, a one-item list
    // fails here with "expected 2, got 1", while "abc" fills both places and its third item
    // triggers the error below the loop.
    while (out.size() < n) {
        object item = next_or_null(iter);
        if (!item.valid())
            raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                        std::to_string(out.size()) + ")");
        out.push_back(std::move(item));
    }
    if (next_or_null(iter).valid())
        raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
    return out;
}

// ---- super ----------------------------------------------------------------------------

object super_attr(handle cls, handle self, handle name_text) {
    // Builds super(cls, self), whose lookup starts after cls in the MRO of self's type and binds
    // what it finds to self. If self is no instance of cls, this call raises the interpreter's
    // TypeError.
    object proxy = handle(reinterpret_cast<PyObject*>(&PySuper_Type))(cls, self);
    return proxy.attr(name_text);
}
object super_attr(handle cls, handle self, name n) { return super_attr(cls, self, handle(n)); }

// ---- Args -----------------------------------------------------------------------------

std::vector<object> Args::bind(const char* qualname, std::initializer_list<const char*> names,
                               std::size_t required) const {
    const std::size_t n = names.size();
    // Every slot starts as a null object, meaning "not given yet". The checks for duplicates, for
    // missing arguments and for defaults all rely on that. `required` must not exceed the number
    // of names.
    std::vector<object> out(n);
    const Py_ssize_t given = m_args ? PyTuple_Size(m_args) : 0;
    // This check comes before the copying loop because it keeps the indexes into `out` in range.
    // With three names, one of them required, and four arguments the message is "takes from 2 to 4
    // positional arguments but 5 were given".
    if (static_cast<std::size_t>(given) > n) {
        // Counts include self, as the interpreter's own message does.
        std::string msg = std::string(qualname) + "() takes ";
        if (required == n)
            msg += std::to_string(n + 1);
        else
            msg += "from " + std::to_string(required + 1) + " to " + std::to_string(n + 1);
        msg += " positional argument" + std::string(n + 1 == 1 && required == n ? "" : "s") + " but " +
               std::to_string(given + 1) + (given + 1 == 1 ? " was" : " were") + " given";
        raise(PyExc_TypeError, msg);
    }
    const char* const* name_at = names.begin();
    for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = borrow(PyTuple_GetItem(m_args, i));
    if (m_kwargs) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(m_kwargs, &pos, &key, &value)) {
            // Compared as texts: a keyword may hold any code point (CPython's texts use %S too).
            std::size_t idx = n;
            if (PyUnicode_Check(key))
                for (std::size_t j = 0; j < n; ++j)
                    if (PyUnicode_CompareWithASCIIString(key, name_at[j]) == 0) idx = j;
            if (idx == n)
                raise(PyExc_TypeError, fstring("%s() got an unexpected keyword argument '%S'", qualname, handle(key)));
            // The slot is already filled when a positional argument took the same name, as in f(1,
            // a=1) with "a" first.
            if (out[idx].valid())
                raise(PyExc_TypeError, fstring("%s() got multiple values for argument '%S'", qualname, handle(key)));
            // PyDict_Next lends its key and value, so the slot takes a reference of its own.
            out[idx] = borrow(value);
        }
    }
    std::vector<std::string> missing;
    for (std::size_t j = 0; j < required; ++j)
        if (!out[j].valid()) missing.push_back(std::string("'") + name_at[j] + "'");
    if (!missing.empty()) {
        std::string list;
        for (std::size_t j = 0; j < missing.size(); ++j) {
            // Joins as the interpreter does: two names give "'a' and 'b'", three give "'a', 'b',
            // and 'c'".
            if (j) list += (j + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
            list += missing[j];
        }
        raise(PyExc_TypeError, std::string(qualname) + "() missing " + std::to_string(missing.size()) +
                                   " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " + list);
    }
    // Only optional slots can still be null here, so the returned vector holds no null objects. An
    // argument left out and an explicit None look the same to the caller.
    for (std::size_t j = required; j < n; ++j)
        if (!out[j].valid()) out[j] = none();
    return out;
}

}  // namespace ov
