// Owning handles, errors, calls and iteration over the limited API.
#include "ov.hpp"

#include <cstring>
#include <string>

namespace ov {

void throw_error() {
    // Keeps the rule that error_already_set travels with a Python exception set, which the entry
    // points rely on when they return null or -1.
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
void raise_with(PyObject* type, PyObject* value) {
    PyErr_SetObject(type, value);
    throw error_already_set();
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrows the exception being handled so that it can be sorted by type. This works only
        // inside a catch block, as in guard(); with no exception in flight, throw ends the
        // process. The specific handlers must stand before std::exception, from which both derive.
        throw;
    } catch (const error_already_set&) {
        // Cleanup during unwinding can have cleared the error, and returning null to the
        // interpreter without one is itself an error.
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

object handle::attr(const char* name) const { return steal(PyObject_GetAttrString(m_ptr, name)); }
object handle::attr(handle name) const { return steal(PyObject_GetAttr(m_ptr, name.ptr())); }
object handle::attr(name n) const { return steal(PyObject_GetAttr(m_ptr, n.ptr())); }
void handle::setattr(name n, handle value) const { check_int(PyObject_SetAttr(m_ptr, n.ptr(), value.ptr())); }

// Returns a raw new reference that interned() keeps in a static. If this throws, the static stays
// uninitialized and the next use tries again.
PyObject* intern(const char* text) { return check(PyUnicode_InternFromString(text)); }

object handle::attr_or(const char* name, handle fallback) const {
    PyObject* r = PyObject_GetAttrString(m_ptr, name);
    if (r) return steal(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();
    // fallback may be a null handle, which gives a null object; import_from_module uses that to
    // tell a missing __name__ from any value.
    return borrow(fallback);
}

object handle::attr_or(name n, handle fallback) const {
    PyObject* r = PyObject_GetAttr(m_ptr, n.ptr());
    if (r) return steal(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();
    return borrow(fallback);
}

bool handle::hasattr(const char* name) const {
    // The attribute is really fetched, so a property's getter runs, and an error from it other
    // than AttributeError is thrown.
    PyObject* r = PyObject_GetAttrString(m_ptr, name);
    if (r) {
        Py_DECREF(r);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();
    return false;
}

void handle::setattr(const char* name, handle value) const {
    check_int(PyObject_SetAttrString(m_ptr, name, value.ptr()));
}
void handle::setattr(handle name, handle value) const { check_int(PyObject_SetAttr(m_ptr, name.ptr(), value.ptr())); }
// A null value tells PyObject_SetAttr to delete the attribute.
void handle::delattr(handle name) const { check_int(PyObject_SetAttr(m_ptr, name.ptr(), nullptr)); }

bool handle::truthy() const { return check_int(PyObject_IsTrue(m_ptr)) == 1; }
bool handle::equals(handle other) const {
    // The comparison takes identity as equality before it asks __eq__, so a NaN object equals
    // itself here, unlike with rich_compare.
    return check_int(PyObject_RichCompareBool(m_ptr, other.ptr(), Py_EQ)) == 1;
}
bool handle::contains(handle item) const { return check_int(PySequence_Contains(m_ptr, item.ptr())) == 1; }
bool handle::isinstance(handle cls) const { return check_int(PyObject_IsInstance(m_ptr, cls.ptr())) == 1; }
object handle::type() const { return steal(PyObject_Type(m_ptr)); }

object handle::getitem(handle key) const { return steal(PyObject_GetItem(m_ptr, key.ptr())); }
object handle::getitem(Py_ssize_t index) const {
    // The index goes through the object's own __getitem__ as an int, so it also works as a mapping
    // key, and a negative index means what the object makes of it.
    object key = steal(PyLong_FromSsize_t(index));
    return steal(PyObject_GetItem(m_ptr, key.ptr()));
}
Py_ssize_t handle::len() const {
    Py_ssize_t n = PyObject_Size(m_ptr);
    if (n < 0) throw_error();
    return n;
}

static std::string utf8_of(handle text) {
    // Encoding fails with UnicodeEncodeError for a lone surrogate. data points into bytes, so the
    // text is copied out before bytes is released, and using the size keeps embedded null
    // characters.
    object bytes = steal(PyUnicode_AsUTF8String(text.ptr()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    check_int(PyBytes_AsStringAndSize(bytes.ptr(), &data, &size));
    return std::string(data, static_cast<std::size_t>(size));
}

object handle::str_obj() const { return steal(PyObject_Str(m_ptr)); }
std::string handle::str() const { return utf8_of(str_obj()); }
std::string handle::repr() const { return utf8_of(steal(PyObject_Repr(m_ptr))); }

long long handle::as_longlong() const {
    long long v = PyLong_AsLongLong(m_ptr);
    // -1 is also a valid result, so only a pending exception makes it an error. Callers must
    // therefore not come here with an older exception still set.
    if (v == -1 && PyErr_Occurred()) throw_error();
    return v;
}
double handle::as_double() const {
    double v = PyFloat_AsDouble(m_ptr);
    if (v == -1.0 && PyErr_Occurred()) throw_error();
    return v;
}

object handle::call(handle args_tuple) const { return steal(PyObject_Call(m_ptr, args_tuple.ptr(), nullptr)); }
object handle::call(handle args_tuple, handle kwargs_dict) const {
    return steal(PyObject_Call(m_ptr, args_tuple.ptr(), kwargs_dict.ptr()));
}

// ---- constructors ---------------------------------------------------------------------

object str(std::string_view s) {
    return steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
object integer(long long v) { return steal(PyLong_FromLongLong(v)); }
object floating(double v) { return steal(PyFloat_FromDouble(v)); }

object tuple(std::initializer_list<handle> items) {
    object t = steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (handle h : items) {
        // SetItem takes over a reference, while the handles only borrow theirs; without the
        // increment the tuple would release references it does not own. Items must not be null.
        Py_INCREF(h.ptr());
        PyTuple_SetItem(t.ptr(), i++, h.ptr());  // steals the new reference
    }
    return t;
}

object tuple_from(const std::vector<object>& items) {
    object t = steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (const object& h : items) {
        Py_INCREF(h.ptr());
        PyTuple_SetItem(t.ptr(), i++, h.ptr());
    }
    return t;
}

object list(std::initializer_list<handle> items) {
    object l = steal(PyList_New(0));
    // Append takes its own reference, unlike PyTuple_SetItem, so no increment is needed here.
    for (handle h : items) check_int(PyList_Append(l.ptr(), h.ptr()));
    return l;
}
object dict() { return steal(PyDict_New()); }
object set() { return steal(PySet_New(nullptr)); }
void list_append(handle lst, handle item) { check_int(PyList_Append(lst.ptr(), item.ptr())); }
// Uses the general item protocol, not the dict-only call, because ClassBuilder::finish passes
// whatever mapping a metaclass's __prepare__ returned.
void dict_set(handle d, handle key, handle value) { check_int(PyObject_SetItem(d.ptr(), key.ptr(), value.ptr())); }
void dict_set(handle d, const char* key, handle value) { dict_set(d, str(key), value); }
void set_add(handle s, handle item) { check_int(PySet_Add(s.ptr(), item.ptr())); }

// Applies the | operator, so both operands must support it; set_union_of is the one that takes any
// iterable as b.
object set_union(handle a, handle b) { return steal(PyNumber_Or(a.ptr(), b.ptr())); }

void set_update(handle s, handle iterable) {
    for (const object& item : iterate(iterable)) set_add(s, item);
}

void list_extend(handle lst, handle items) {
    if (PyList_CheckExact(items.ptr())) {
        Py_ssize_t end = PyList_Size(lst.ptr());
        // Replacing the empty slice at the end appends: with three items in lst, [3:3] becomes the
        // new items. The exact type check leaves list subclasses, which may iterate differently,
        // to the += path.
        check_int(PyList_SetSlice(lst.ptr(), end, end, items.ptr()));
        return;
    }
    // For a list, += changes lst in place and returns lst itself, so result only holds an extra
    // reference that is dropped on return.
    object result = steal(PyNumber_InPlaceAdd(lst.ptr(), items.ptr()));
}

object set_of(handle iterable) { return steal(PySet_New(iterable.ptr())); }
void set_discard(handle s, handle item) { check_int(PySet_Discard(s.ptr(), item.ptr())); }
object int_of(handle value) { return steal(PyNumber_Long(value.ptr())); }
object true_divide(handle a, handle b) { return steal(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
object inplace_add(handle a, handle b) { return steal(PyNumber_InPlaceAdd(a.ptr(), b.ptr())); }
object inplace_or(handle a, handle b) { return steal(PyNumber_InPlaceOr(a.ptr(), b.ptr())); }
object add(handle a, handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
object subtract(handle a, handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
object rich_compare(handle a, handle b, int op) { return steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)); }
object iter(handle iterable) { return steal(PyObject_GetIter(iterable.ptr())); }

object list_of(handle iterable) { return steal(PySequence_List(iterable.ptr())); }
Py_hash_t hash(handle obj) {
    Py_hash_t h = PyObject_Hash(obj.ptr());
    // No check for a pending exception is needed, in contrast to as_longlong: Python never uses -1
    // as a valid hash.
    if (h == -1) throw_error();
    return h;
}
bool is_subclass(handle cls, handle base) { return check_int(PyObject_IsSubclass(cls.ptr(), base.ptr())) == 1; }
object tuple_of(handle iterable) { return steal(PySequence_Tuple(iterable.ptr())); }

Py_ssize_t find_char(handle text, Py_UCS4 ch, Py_ssize_t start, Py_ssize_t end, int direction) {
    Py_ssize_t at = PyUnicode_FindChar(text.ptr(), ch, start, end, direction);
    // The call has two negative results: -1 is a normal "not found" and is passed on, while -2
    // means an exception is set.
    if (at == -2) throw_error();
    return at;
}
Py_ssize_t find(handle text, handle sub, Py_ssize_t start, Py_ssize_t end, int direction) {
    Py_ssize_t at = PyUnicode_Find(text.ptr(), sub.ptr(), start, end, direction);
    if (at == -2) throw_error();
    return at;
}
object substring(handle text, Py_ssize_t start, Py_ssize_t end) {
    return steal(PyUnicode_Substring(text.ptr(), start, end));
}
object concat(handle a, handle b) { return steal(PyUnicode_Concat(a.ptr(), b.ptr())); }
// The -1 sets no limit on the number of splits.
object split(handle text, handle separator) { return steal(PyUnicode_Split(text.ptr(), separator.ptr(), -1)); }
object join(handle separator, handle items) { return steal(PyUnicode_Join(separator.ptr(), items.ptr())); }
bool starts_with(handle text, handle prefix, Py_ssize_t start, Py_ssize_t end) {
    // The last argument chooses the end to match: -1 compares at the start of the range, 1 would
    // compare at its end.
    Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), start, end, -1);
    if (r == -1) throw_error();
    return r == 1;
}

object detail::call_vector(handle callable, const std::vector<object>& positional, handle kwargs) {
    object args = tuple_from(positional);
    // kwargs may be null, which PyObject_Call takes as no keyword arguments.
    return steal(PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()));
}

// ---- iteration ------------------------------------------------------------------------

iterate::iterate(handle iterable) : m_it(steal(PyObject_GetIter(iterable.ptr()))) {}

// A null m_value marks the end: operator!= compares it with the null value of end(), so the loop
// stops once this stores an empty object.
void iterate::iterator::advance() {
    PyObject* next = PyIter_Next(m_it.ptr());
    if (!next) {
        if (PyErr_Occurred()) throw_error();
        m_value = object();
        return;
    }
    // Replacing the value drops the reference to the previous item, so a reference obtained from
    // operator* must be copied to outlive the next step.
    m_value = steal(next);
}

object next_or_null(handle iterator) {
    // PyIter_Next needs an iterator; anything else would crash where next() raises.
    if (!PyIter_Check(iterator.ptr())) {
        std::string type_name = iterator.type().attr("__name__").str();
        PyErr_Format(PyExc_TypeError, "'%s' object is not an iterator", type_name.c_str());
        throw error_already_set();
    }
    // PyIter_Next gives null both at the end and on failure, and only a pending exception tells
    // them apart. A null object returned from here therefore means exhausted, with no error set.
    PyObject* n = PyIter_Next(iterator.ptr());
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
        // Only TypeError is reworded, as it is what a non-iterable object gives; other errors from
        // __iter__ keep their own type and text.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            std::string type_name = iterable.type().attr("__name__").str();
            raise(PyExc_TypeError, "cannot unpack non-iterable " + type_name + " object");
        }
        throw_error();
    }
    object iter = steal(it);
    std::vector<object> out;
    out.reserve(n);
    // Items are taken one at a time and never more than n + 1, so an endless iterator also ends
    // with an error. Asking for 3 from a two-item iterable gives "expected 3, got 2".
    while (out.size() < n) {
        object item = next_or_null(iter);
        if (!item.valid())
            raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                        std::to_string(out.size()) + ")");
        out.push_back(std::move(item));
    }
    // One more item is requested to prove the iterable is exhausted, so a surplus item is consumed
    // from an iterator before the error is raised.
    if (next_or_null(iter).valid())
        raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
    return out;
}

object set_union_of(handle a, handle b) {
    // Copying a first leaves the caller's set unchanged and makes the result a plain set even when
    // a is a frozenset.
    object result = steal(PySet_New(a.ptr()));
    if (PyAnySet_Check(b.ptr())) {
        return inplace_or(result, b);
    }
    set_update(result, b);
    return result;
}

// ---- super ----------------------------------------------------------------------------

object super_attr(handle cls, handle self, const char* name) {
    object super_type = borrow(reinterpret_cast<PyObject*>(&PySuper_Type));
    // A real super object does the lookup, so it starts after cls in the MRO of self and binds
    // methods to self. cls must be a class that self belongs to, or the call raises TypeError.
    object proxy = super_type(cls, self);
    return proxy.attr(name);
}

// ---- Args -----------------------------------------------------------------------------

std::vector<object> Args::bind(const char* qualname, std::initializer_list<const char*> names,
                               std::size_t required) const {
    const std::size_t n = names.size();
    // Each slot starts null, meaning not given. An explicit None is a valid object, so it counts
    // as given in the checks below.
    std::vector<object> out(n);
    const Py_ssize_t given = m_args ? PyTuple_Size(m_args) : 0;
    if (static_cast<std::size_t>(given) > n) {
        // Counts include self, as the interpreter's own message does.
        std::string msg = std::string(qualname) + "() takes ";
        // With two names, one of them required, and three arguments given, the text reads "takes
        // from 2 to 3 positional arguments but 4 were given".
        if (required == n)
            msg += std::to_string(n + 1);
        else
            msg += "from " + std::to_string(required + 1) + " to " + std::to_string(n + 1);
        msg += " positional argument" + std::string(n + 1 == 1 && required == n ? "" : "s") + " but " +
               std::to_string(given + 1) + (given + 1 == 1 ? " was" : " were") + " given";
        raise(PyExc_TypeError, msg);
    }
    const char* const* name_at = names.begin();
    // Positional values fill the slots first, so that a keyword naming a filled slot is caught
    // below as a duplicate.
    for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = borrow(PyTuple_GetItem(m_args, i));
    if (m_kwargs) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(m_kwargs, &pos, &key, &value)) {
            std::string k = handle(key).str();
            // n is one past the last index and stands for "no such parameter" until a name
            // matches.
            std::size_t idx = n;
            for (std::size_t j = 0; j < n; ++j)
                if (k == name_at[j]) idx = j;
            if (idx == n) raise(PyExc_TypeError, std::string(qualname) + "() got an unexpected keyword argument '" + k + "'");
            if (out[idx].valid())
                raise(PyExc_TypeError, std::string(qualname) + "() got multiple values for argument '" + k + "'");
            out[idx] = borrow(value);
        }
    }
    std::vector<std::string> missing;
    // required must not exceed the number of names, since it indexes both arrays.
    for (std::size_t j = 0; j < required; ++j)
        if (!out[j].valid()) missing.push_back(std::string("'") + name_at[j] + "'");
    if (!missing.empty()) {
        std::string list;
        for (std::size_t j = 0; j < missing.size(); ++j) {
            // Two missing names read "'a' and 'b'", three read "'a', 'b', and 'c'": the comma
            // before "and" appears only above two.
            if (j) list += (j + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
            list += missing[j];
        }
        raise(PyExc_TypeError, std::string(qualname) + "() missing " + std::to_string(missing.size()) +
                                   " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " + list);
    }
    // Filling the optional slots last means the caller gets one non-null object for each name and
    // need not test for null.
    for (std::size_t j = required; j < n; ++j)
        if (!out[j].valid()) out[j] = none();
    return out;
}

}  // namespace ov
