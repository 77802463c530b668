// lops.LOPUtility: the husk command-line model of a USD stage, the scan of its asset
// dependencies, and the import finders (relevant_parms).
//
// husk holds one attribute per husk long option (hyphens kept, so most are set and read by
// name), the ordered list of the options in use, the USD file and the stage. Its argument
// list is built by a temporary husk that holds only the options in use (husk_arguments);
// every item of it, and so the command line, is safe to paste into a POSIX shell: a value
// that would otherwise hold a character the shell interprets is single-quoted, so no value
// can run a command or split into more arguments than it stands for.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lops {

using namespace ov;

static Module M("lops.LOPUtility");
static ClassRef husk_cls;

namespace {

// ---- interned names ---------------------------------------------------------------------
//
// Made once per process and kept for its life (never released: no destructor runs after the
// interpreter is gone).
#define LOPS_NAMES(X)                                                                              \
    X(included_args) X(argument_dict) X(usd_file) X(stage) X(renderer) X(__dict__) X(_setDefault) \
    X(clear) X(husk_arguments) X(command_args) X(_iterPrimType) X(rendersettings) X(renderProducts) \
    X(TraverseAll) X(GetPrimTypeInfo) X(GetTypeName) X(GetPath) X(IsA) X(GetRelationship)         \
    X(GetTargets) X(GetPrimAtPath) X(GetProductNameAttr) X(GetPrim) X(GetProperty) X(GetProperties) \
    X(GetName) X(Get) X(IsPropertyPath) X(IsPrimPath) X(Path) X(PurePath) X(Vec2i) X(as_posix)      \
    X(Settings) X(Product) X(Relationship) X(Attribute) X(lower) X(copy) X(hydra) X(parameters)   \
    X(attributes) X(node) X(parm) X(isDisabled) X(rawValue) X(evalAsInt)         \
    X(evalAsString) X(name) X(type) X(parms) X(parmTemplates) X(parmTemplateGroup) X(findFolder)   \
    X(inputAncestors) X(general_type) X(NODETYPES) X(HUSK) X(RE) X(perFrameSpec) X(submitter)      \
    X(exclusion) X(values) X(items) X(__name__) X(intFrame) X(text) X(expandString) X(findall)     \
    X(Stage) X(Node) X(Prim) \
    X(hou) X(GetValue) X(collapseFrameVariable) X(_expandBackticks) X(re) X(expandHoudiniVariables) \
    X(pathlib) X(Sdf) X(constants) X(Usd) X(husk) X(Gf) X(UsdRender) X(IsValid) X(dicingcamera)   \
    X(settings) X(camera) X(engine) X(cpu) X(gpu) X(karma) X(delegate) X(renderSettingsPrim)       \
    X(unexpanded_path) X(products) X(productType) X(raster) X(Camera) X(RenderProduct)             \
    X(parmTemplateType) X(Folder) X(Separator) X(toggle)

// Names whose text is not the field's name.
#define LOPS_TEXTS(X)                                                                              \
    X(make_output_path, "make-output-path") X(no_mplay, "no-mplay")                               \
    X(kind_rendersettings, "rendersettings") X(kind_orvanta, "orvanta")                            \
    X(husk_controls, "Husk Controls") X(backtick, "`") X(bool_, "bool") X(int_, "int") X(str_, "str")

struct Names {
#define LOPS_NAME_FIELD(n) PyObject* n = nullptr;
#define LOPS_NAME_FIELD2(n, text) PyObject* n = nullptr;
    LOPS_NAMES(LOPS_NAME_FIELD)
#undef LOPS_NAME_FIELD
    LOPS_TEXTS(LOPS_NAME_FIELD2)
#undef LOPS_NAME_FIELD2
};
Names S;

void make_names() {
    if (S.included_args) return;
#define LOPS_NAME_MAKE(n) S.n = intern(#n);
#define LOPS_TEXT_MAKE(n, text) S.n = intern(text);
    LOPS_NAMES(LOPS_NAME_MAKE)
    LOPS_TEXTS(LOPS_TEXT_MAKE)
#undef LOPS_TEXT_MAKE
#undef LOPS_NAME_MAKE
}

// ---- the option table -----------------------------------------------------------------

enum class Kind { False, True, None, Int, Text, SdfPathClass, Pair };
struct OptionDefault {
    const char* name;
    Kind kind;
    long long number;  // Int, first of Pair
    const char* text;  // Text
    long long second;  // second of Pair
};

constexpr OptionDefault kOptions[] = {
    {"properties", Kind::False, 0, nullptr, 0},
    {"property-definition", Kind::False, 0, nullptr, 0},
    {"property-definition-file", Kind::None, 0, nullptr, 0},
    {"procedurals", Kind::False, 0, nullptr, 0},
    {"filters", Kind::False, 0, nullptr, 0},
    {"engine", Kind::Text, 0, "cpu", 0},
    {"pixel-samples", Kind::Int, 128, nullptr, 0},
    {"bucket-size", Kind::Int, 128, nullptr, 0},
    {"bucket-order", Kind::Text, 0, "Middle", 0},
    {"image-mode", Kind::Text, 0, "mode", 0},
    {"progressive-passes", Kind::Int, 0, nullptr, 0},
    {"disable-scene-lights", Kind::None, 0, nullptr, 0},
    {"ao-samples", Kind::Int, 0, nullptr, 0},
    {"ao-distance", Kind::Int, 1, nullptr, 0},
    {"lock-random", Kind::Int, 1234, nullptr, 0},
    {"dicingcamera", Kind::SdfPathClass, 0, nullptr, 0},
    {"convergence-mode", Kind::Text, 0, "pathtraced", 0},
    {"autoheadlight", Kind::False, 0, nullptr, 0},
    {"baking-info", Kind::False, 0, nullptr, 0},
    {"usd-input", Kind::Text, 0, "filepath", 0},
    {"resolver-context", Kind::Text, 0, "arg", 0},
    {"resolver-context-string", Kind::Text, 0, "arg", 0},
    {"variant-fallback", Kind::Text, 0, "arg", 0},
    {"list-settings", Kind::False, 0, nullptr, 0},
    {"list-cameras", Kind::False, 0, nullptr, 0},
    {"list-renderers", Kind::False, 0, nullptr, 0},
    {"headlight", Kind::Text, 0, "style", 0},
    {"purpose", Kind::Text, 0, "geometry,render", 0},
    {"complexity", Kind::Text, 0, "high", 0},
    {"mask", Kind::Text, 0, "", 0},
    {"disable-scene-materials", Kind::False, 0, nullptr, 0},
    {"disable-motionblur", Kind::False, 0, nullptr, 0},
    {"disable-delegate-products", Kind::True, 0, nullptr, 0},
    {"disable-dummy-raster-product", Kind::False, 0, nullptr, 0},
    {"settings", Kind::SdfPathClass, 0, nullptr, 0},
    {"prerender-script", Kind::None, 0, nullptr, 0},
    {"preframe-script", Kind::None, 0, nullptr, 0},
    {"postframe-script", Kind::None, 0, nullptr, 0},
    {"postrender-script", Kind::None, 0, nullptr, 0},
    {"allowed-procedurals", Kind::Text, 0, "basic", 0},
    {"capture-procedurals", Kind::False, 0, nullptr, 0},
    {"procedurals-capture-directory", Kind::Text, 0, "", 0},
    {"usd-trace", Kind::Text, 0, "chrome", 0},
    {"usd-chrome-file", Kind::Text, 0, "", 0},
    {"camera", Kind::SdfPathClass, 0, nullptr, 0},
    {"output", Kind::Text, 0, "file_path", 0},
    {"res", Kind::Pair, 1280, nullptr, 720},
    {"res-scale", Kind::Int, 100, nullptr, 0},
    {"pixel-aspect", Kind::Int, 1, nullptr, 0},
    {"make-output-path", Kind::True, 0, nullptr, 0},
    {"frame", Kind::Int, 1, nullptr, 0},
    {"frame-count", Kind::Int, 1, nullptr, 0},
    {"frame-inc", Kind::Int, 1, nullptr, 0},
    {"fps", Kind::Int, 24, nullptr, 0},
    {"frame-list", Kind::Text, 0, "", 0},
    {"renderer", Kind::Text, 0, "token", 0},
    {"threads", Kind::Int, 0, nullptr, 0},
    {"fast-exit", Kind::Int, 0, nullptr, 0},
    {"restart-delegate", Kind::Int, 0, nullptr, 0},
    {"snapshot", Kind::Int, -1, nullptr, 0},
    {"snapshot-path", Kind::Text, 0, "", 0},
    {"snapshot-suffix", Kind::Text, 0, "_part", 0},
    {"snapshot-save-mode", Kind::Text, 0, "off", 0},
    {"slap-comp", Kind::Text, 0, "", 0},
    {"exrmode", Kind::Int, -1, nullptr, 0},
    {"ocio", Kind::Int, 0, nullptr, 0},
    {"autocrop", Kind::Text, 0, "C", 0},
    {"no-mplay", Kind::True, 0, nullptr, 0},
    {"tile-count", Kind::Pair, 1, nullptr, 1},
    {"tile-index", Kind::Int, 1, nullptr, 0},
    {"tile-suffix", Kind::Text, 0, "_tile%02d", 0},
    {"timelimit", Kind::Int, -1, nullptr, 0},
    {"timelimit-image", Kind::None, 0, nullptr, 0},
    {"timelimit-nosave-partial", Kind::None, 0, nullptr, 0},
    {"stdout", Kind::Text, 0, "", 0},
    {"stderr", Kind::Text, 0, "filename", 0},
    {"append-stdout", Kind::Text, 0, "filename", 0},
    {"append-stderr", Kind::Text, 0, "filename", 0},
    {"verbose", Kind::Text, 0, "A", 0},
    {"verbose-callback", Kind::Text, 0, "script", 0},
    {"verbose-callback-interval", Kind::Int, 1, nullptr, 0},
};
static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == 81, "husk has 81 options");

// The option table as a dictionary, made once: each husk copies it, so every object has a
// dictionary of its own while the default values are shared constants. The entries whose
// default is the class Sdf.Path hold None here; the constructor reads Sdf.Path each time.
PyObject* g_defaults = nullptr;

void make_defaults() {
    if (g_defaults) return;
    object d = dict();
    for (const OptionDefault& o : kOptions) {
        object value;
        switch (o.kind) {
            case Kind::False: value = boolean(false); break;
            case Kind::True: value = boolean(true); break;
            case Kind::None:
            case Kind::SdfPathClass: value = none(); break;
            case Kind::Int: value = integer(o.number); break;
            case Kind::Text: value = str(o.text); break;
            case Kind::Pair: value = tuple({integer(o.number), integer(o.second)}); break;
        }
        object key = steal(intern(o.name));
        dict_set(d, key, value);
    }
    g_defaults = d.release();
}

// ---- small helpers ----------------------------------------------------------------------

object getattr_(handle obj, PyObject* name) { return obj.attr(handle(name)); }

// UTF-8 of a text; lone surrogates pass through, as they do in the host's own text work.
std::string utf8(handle text) {
    object bytes = steal_or_null(PyUnicode_AsUTF8String(text.ptr()));
    if (!bytes.valid()) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_error();
        PyErr_Clear();
        bytes = steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    check_int(PyBytes_AsStringAndSize(bytes.ptr(), &data, &size));
    return std::string(data, static_cast<std::size_t>(size));
}
std::string text_of(handle value) {
    if (PyUnicode_Check(value.ptr())) return utf8(value);
    return utf8(value.str_obj());
}
object from_utf8(const std::string& s) {
    return steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

// x == y as the host tests it in a condition.
bool eq(handle a, handle b) { return a.equals(b); }

// A name of the module namespace, looked up when it is used, with the builtins as fallback
// (M[...] with an interned name).
object global(PyObject* name) { return M.lookup(name); }

// obj.name(args...), the method looked up and called in one step.
template <class... A> object call(handle obj, PyObject* name, const A&... args) {
    return obj.call_method(handle(name), args...);
}

// One method called on many objects of the USD bindings whose attribute access is slow (about
// a microsecond on a Boost.Python object): prims yielded by a stage traversal, properties
// listed by a valid prim, the target paths of a relationship. For a USD object the access
// checks that the object is valid and then gives its type's method; for objects that are valid
// by construction, and for paths, calling the type's method with the object is the same call.
// The method is looked up on the type once. Objects of any other type take the ordinary way.
// The types (at most two) must outlive the object.
class TypeMethod {
public:
    TypeMethod(PyObject* name, handle type, handle other = handle()) : m_name(name) {
        m_types[0].type = type.ptr();
        m_types[1].type = other.ptr();
    }
    template <class... A> object operator()(handle obj, const A&... args) {
        PyObject* type = type_of(obj).ptr();
        for (Entry& e : m_types) {
            if (e.type != type) continue;
            if (!e.fn.valid()) e.fn = handle(type).attr(handle(m_name));
            return steal(PyObject_CallFunctionObjArgs(e.fn.ptr(), obj.ptr(), handle(args).ptr()..., nullptr));
        }
        return call(obj, m_name, args...);
    }

private:
    struct Entry {
        PyObject* type = nullptr;
        object fn;
    };
    PyObject* m_name;
    Entry m_types[2];
};

// item in sequence, for a list: the same equality tests, with those between two texts of
// different hashes skipped (equal texts have equal hashes, and a text's hash is kept).
bool list_contains(handle sequence, handle item) {
    if (!PyList_CheckExact(sequence.ptr())) return sequence.contains(item);
    PyObject* x = item.ptr();
    const bool text = PyUnicode_CheckExact(x);
    const Py_hash_t h = text ? hash(item) : -1;
    for (Py_ssize_t i = 0; i < PyList_Size(sequence.ptr()); ++i) {
        object y = borrow(PyList_GetItem(sequence.ptr(), i));
        if (y.ptr() == x) return true;
        if (text && PyUnicode_CheckExact(y.ptr()) && hash(y) != h) continue;
        if (check_int(PyObject_RichCompareBool(y.ptr(), x, Py_EQ))) return true;
    }
    return false;
}

// a, b = pair: a tuple of two read directly, anything else unpacked as the host does.
std::pair<object, object> pair_of(handle pair) {
    if (PyTuple_CheckExact(pair.ptr()) && PyTuple_Size(pair.ptr()) == 2)
        return {borrow(PyTuple_GetItem(pair.ptr(), 0)), borrow(PyTuple_GetItem(pair.ptr(), 1))};
    std::vector<object> items = unpack(pair, 2);
    return {std::move(items[0]), std::move(items[1])};
}

// isinstance(obj, cls), answered at once when obj's type is cls itself.
bool is_instance(handle obj, handle cls) {
    if (type_of(obj).is(cls)) return true;
    return obj.isinstance(cls);
}

// Values of these types are no path objects and no Gf vectors (their class cannot be
// replaced), so the isinstance tests of the argument list can be skipped for them.
bool plain_value(handle v) {
    PyObject* p = v.ptr();
    return p == Py_None || PyBool_Check(p) || PyUnicode_CheckExact(p) || PyLong_CheckExact(p) ||
           PyFloat_CheckExact(p) || PyTuple_CheckExact(p) || PyList_CheckExact(p);
}

// Sets options of one husk: option `name` := `value` lists the name in included_args when it
// is not listed yet, then writes the attribute. The list is read again only after an option
// of that name has been written (nothing else of the husk changes during a fill). While the
// list holds texts only, a set of them answers whether a text is listed.
class Options {
public:
    explicit Options(handle self) : m_self(self) { read(); }
    void set(handle name, handle value) {
        const bool text = PyUnicode_CheckExact(name.ptr());
        const bool listed = m_texts.valid() && text ? check_int(PySet_Contains(m_texts.ptr(), name.ptr())) == 1
                                                    : list_contains(m_included, name);
        if (!listed) {
            list_append(m_included, name);
            if (m_texts.valid()) {
                if (text)
                    set_add(m_texts, name);
                else
                    m_texts = object();
            }
        }
        m_self.setattr(name, value);
        if (PyUnicode_Check(name.ptr()) && eq(name, S.included_args)) read();
    }

private:
    void read() {
        m_included = getattr_(m_self, S.included_args);
        m_texts = object();
        if (!PyList_CheckExact(m_included.ptr())) return;
        object texts = ov::set();
        for (Py_ssize_t i = 0; i < PyList_Size(m_included.ptr()); ++i) {
            PyObject* item = PyList_GetItem(m_included.ptr(), i);
            if (!PyUnicode_CheckExact(item)) return;
            set_add(texts, item);
        }
        m_texts = texts;
    }

    handle m_self;
    object m_included;
    object m_texts;  // null when the list holds anything but texts
};

// Calls `f` for each (key, value) of a mapping, in its order.
template <class F> void for_items(handle mapping, F&& f) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(mapping.ptr(), &pos, &key, &value)) {
            object k = borrow(key);
            object v = borrow(value);
            f(k, v);
        }
        return;
    }
    for (const object& item : iterate(getattr_(mapping, S.items)())) {
        std::pair<object, object> kv = pair_of(item);
        f(kv.first, kv.second);
    }
}

// ---- shell form -------------------------------------------------------------------------

// Characters that a POSIX shell takes literally outside quotes.
bool shell_literal(std::string_view s) {
    for (unsigned char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  (c != 0 && std::strchr("@%+=:,./_-", c) != nullptr);
        if (!ok) return false;
    }
    return true;
}

// 'text', each single quote inside written as '\'' (close, escaped quote, reopen).
void append_quoted(std::string& out, std::string_view s) {
    out += '\'';
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
}

void append_word(std::string& out, std::string_view s) {
    if (shell_literal(s))
        out += s;
    else
        append_quoted(out, s);
}

// The command-line form of a true value of an option, appended to `out`.
void append_value(std::string& out, handle value) {
    PyObject* v = value.ptr();
    if (PyBool_Check(v)) return;  // only true gets here: the option alone
    if (PyTuple_Check(v) || PyList_Check(v)) {
        bool first = true;
        for (const object& item : iterate(value)) {
            if (!first) out += ' ';
            first = false;
            append_word(out, text_of(item));
        }
        return;
    }
    if (PyUnicode_Check(v)) {
        std::string s = utf8(value);
        if (s.find('/') != std::string::npos) {
            append_quoted(out, s);
            return;
        }
        if (s.find(' ') != std::string::npos) {
            std::string packed;
            packed.reserve(s.size());
            for (char c : s)
                if (c != ' ') packed += c;
            append_word(out, packed);
            return;
        }
        append_word(out, s);
        return;
    }
    append_word(out, text_of(value));
}

// The predicate of _iterPrimType: the prim's type name equals the text bound as `self`.
PyObject* prim_type_is(PyObject* type_name, PyObject* prim) {
    return guard([&] {
        object name = getattr_(getattr_(prim, S.GetPrimTypeInfo)(), S.GetTypeName)();
        return rich_compare(name, type_name, Py_EQ).release();
    });
}
PyMethodDef prim_type_is_def = {"_primTypeIs", reinterpret_cast<PyCFunction>(&prim_type_is), METH_O, nullptr};

// ---- fill_arguments steps ---------------------------------------------------------------

object path_of(handle cls, handle value);  // cls(value), directly for pathlib's own classes

// The general node kind of the LOP node. A render-settings LOP takes the kind of its input
// ancestors; the submitter's own LOP, when its "delegate" is in use, the engine table that
// names that delegate (and the delegate becomes the option renderer).
object node_kind(handle self, handle lop, handle constants) {
    object general_type = getattr_(getattr_(constants, S.NODETYPES), S.general_type);
    object kind = general_type(lop);
    if (eq(kind, S.kind_rendersettings)) {
        object ancestors = getattr_(lop, S.inputAncestors)(arg("include_ref_inputs") = false);
        for (const object& ancestor : iterate(ancestors)) {
            kind = general_type(ancestor);
            if (kind.truthy() && !eq(kind, S.kind_rendersettings)) break;
        }
        if (!kind.truthy()) kind = borrow(S.karma);
        return kind;
    }
    if (!eq(kind, S.kind_orvanta)) return kind;

    object delegate_parm = call(lop, S.parm, S.delegate);
    if (!delegate_parm.truthy() || call(delegate_parm, S.isDisabled).truthy()) return kind;
    object delegate = call(delegate_parm, S.rawValue);
    self.setattr(S.renderer, delegate);
    list_append(getattr_(self, S.included_args), S.renderer);
    object tables = call(getattr_(getattr_(constants, S.HUSK), S.__dict__), S.values);
    for (const object& table : iterate(tables)) {
        if (!table.hasattr("hydra")) continue;
        if (call(getattr_(table, S.hydra), S.values).contains(delegate)) return getattr_(table, S.__name__);
    }
    raise(PyExc_StopIteration);
}

struct FillContext {
    object path_cls;      // pathlib.Path
    object str_cls;       // str
    object relationship;  // Usd.Relationship
    object attribute;     // Usd.Attribute
    // Usd.Attribute is no subclass of Usd.Relationship, whose metaclass tests instances as type
    // does: an object whose type is Usd.Attribute itself is then an attribute and no
    // relationship, known without the instance test (which costs about a microsecond when it
    // fails on a USD object).
    bool attribute_apart;
};

// Whether isinstance(x, other) is false for every x whose type is `type` itself: both are types,
// `type` is no subtype of `other`, other's metaclass keeps type's own instance test, and x's
// `__class__` (which that test also reads) is object's own, so that it names `type` (a
// __getattribute__ that answers `__class__` otherwise is taken not to exist; USD's passes it on).
bool types_apart(handle type, handle other) {
    if (!is_type(type) || !is_type(other) || is_subtype(type, other)) return false;
    if (!type_of(other).attr("__instancecheck__"_n).is(builtin_type().attr("__instancecheck__"_n))) return false;
    object own_class = builtin_object().attr("__dict__"_n).getitem(handle("__class__"_n));
    for (const object& cls : iterate(type.attr("__mro__"_n))) {
        object namespace_ = cls.attr("__dict__"_n);
        if (namespace_.contains(handle("__class__"_n))) return namespace_.getitem(handle("__class__"_n)).is(own_class);
    }
    return false;
}

// The USD calls made on the settings prim, its properties and their targets (see TypeMethod).
struct SettingsCalls {
    TypeMethod get_property;
    TypeMethod get_properties;
    TypeMethod get_prim_at_path;
    TypeMethod get_name;
    TypeMethod get;
    TypeMethod get_targets;
    TypeMethod is_property_path;
    TypeMethod is_prim_path;
    // On the target prims of relationships, which may be invalid (a target that names no
    // prim): the type's methods only once IsValid has said true.
    TypeMethod is_valid;
    TypeMethod get_type_name;
    TypeMethod target_get_property;
    handle prim_type;
};

// The engine that the settings prim names, lower-cased; a KeyError on the way gives the
// fallback ("cpu" when hydra has it, else "gpu").
object read_engine(handle prim, handle attributes, handle hydra, SettingsCalls& u) {
    try {
        object entry = attributes.getitem(handle(S.engine));
        object property = u.get_property(prim, entry.getitem(0));
        return call(u.get(property), S.lower);
    } catch (const error_already_set&) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw;
        PyErr_Clear();
    }
    return borrow(hydra.contains(S.cpu) ? S.cpu : S.gpu);
}

// The value that a relationship of the settings prim gives through its targets, or null.
object relationship_value(handle table, handle option, handle rel, handle prim, handle t, const FillContext& c,
                          SettingsCalls& u) {
    object value;
    object render_products;
    bool render_products_read = false;
    bool t_is_path = eq(t, c.path_cls);
    for (const object& target : iterate(u.get_targets(rel))) {
        if (u.is_property_path(target).truthy() && t_is_path)
            value = path_of(t, u.get_targets(rel).getitem(0).str_obj());
        if (!u.is_prim_path(target).truthy()) continue;
        object target_prim = u.get_prim_at_path(prim, target);
        const bool valid = type_of(target_prim).is(u.prim_type) &&
                           u.is_valid(target_prim).truthy();
        object type_name = valid ? u.get_type_name(target_prim) : call(target_prim, S.GetTypeName);
        if (eq(type_name, S.RenderProduct)) {
            if (!render_products_read) {
                render_products = table.attr_or("renderproducts", object());
                render_products_read = true;
            }
            if (render_products.valid() && render_products.truthy()) {
                object entry = render_products.getitem(option);
                object property = valid ? u.target_get_property(target_prim, entry.getitem(0))
                                        : call(target_prim, S.GetProperty, entry.getitem(0));
                object hou = global(S.hou);
                object raw = global(S.GetValue)(property, call(hou, S.intFrame));
                value = path_of(t, global(S.collapseFrameVariable)(raw, call(hou, S.intFrame)));
            }
        } else if (eq(type_name, S.Camera)) {
            value = path_of(t, u.get_targets(rel).getitem(0).str_obj());
        }
    }
    return value;
}

// The options that the render-settings prim holds.
void fill_from_settings(Options& options, handle table, handle attributes, handle prim, const FillContext& c,
                        SettingsCalls& u) {
    object names = list();
    for (const object& property : iterate(u.get_properties(prim))) list_append(names, u.get_name(property));

    std::vector<object> present_keys;
    std::vector<object> prim_data;
    for_items(attributes, [&](const object& option, const object& pair) {
        object property_name = pair.getitem(0);
        if (!list_contains(names, property_name)) return;
        present_keys.push_back(option);
        prim_data.push_back(u.get_property(prim, property_name));
    });

    for (std::size_t i = 0; i < present_keys.size(); ++i) {
        const object& k = present_keys[i];
        const object& v = prim_data[i];
        object t = pair_of(attributes.getitem(k)).second;
        object value;
        const bool exact_attribute = c.attribute_apart && type_of(v).is(c.attribute);
        if (!exact_attribute && is_instance(v, c.relationship)) {
            value = relationship_value(table, k, v, prim, t, c, u);
        } else if (exact_attribute || is_instance(v, c.attribute)) {
            value = u.get(v);
            if (eq(t, c.path_cls))
                value = path_of(c.path_cls, value);
            else if (eq(t, c.str_cls))
                value = call(value, S.lower);
        }
        if (value.valid()) options.set(k, value);
    }
}

// The options that the LOP node's parameters hold.
void fill_from_lop(Options& options, handle lop, handle parameters, handle constants, const FillContext& c) {
    object hou = global(S.hou);
    for_items(parameters, [&](const object& p, const object& pair) {
        if (eq(p, S.renderSettingsPrim)) return;
        std::pair<object, object> nt = pair_of(pair);
        const object& t = nt.second;
        object parm = call(lop, S.parm, nt.first);
        object parm_value = call(parm, S.rawValue);
        if (eq(t, c.path_cls)) parm_value = path_of(c.path_cls, call(getattr_(hou, S.text), S.expandString, parm_value));
        if (eq(t, S.unexpanded_path)) {
            if (parm_value.contains(S.backtick)) parm_value = global(S._expandBackticks)(parm_value, parm);
            object per_frame = getattr_(getattr_(constants, S.RE), S.perFrameSpec);
            object frame_definition = call(global(S.re), S.findall, per_frame, parm_value);
            if (!frame_definition.truthy()) frame_definition = parm_value;
            object temp = global(S.expandHoudiniVariables)(parm_value, per_frame,
                                                      arg("replacement") = frame_definition.getitem(0),
                                                      arg("parm") = parm);
            parm_value = path_of(c.path_cls, list_of(temp).getitem(0));
        }
        options.set(p, parm_value);
    });
}

// The options of the submitter's husk controls: the enabled parameters in the sub-folders of
// "Husk Controls", less those that the exclusion table leaves out.
void fill_from_submitter(Options& options, handle submitter, handle constants, const FillContext& c) {
    object hou = global(S.hou);
    object template_type = getattr_(hou, S.parmTemplateType);
    object folder_type = getattr_(template_type, S.Folder);
    object separator_type = getattr_(template_type, S.Separator);

    object controls = call(call(submitter, S.parmTemplateGroup), S.findFolder, S.husk_controls);
    object template_names = list();
    object text_names = set();  // the same names, while all are texts (for quick membership tests)
    for (const object& folder : iterate(call(controls, S.parmTemplates))) {
        if (!eq(call(folder, S.type), folder_type)) continue;
        for (const object& tmpl : iterate(call(folder, S.parmTemplates))) {
            if (eq(call(tmpl, S.type), separator_type)) continue;
            object name = call(tmpl, S.name);
            list_append(template_names, name);
            if (text_names.valid() && PyUnicode_CheckExact(name.ptr()))
                set_add(text_names, name);
            else
                text_names = object();
        }
    }
    auto is_template_name = [&](handle name) {
        if (text_names.valid() && PyUnicode_CheckExact(name.ptr()))
            return check_int(PySet_Contains(text_names.ptr(), name.ptr())) == 1;
        return list_contains(template_names, name);
    };

    std::vector<object> parms;
    object parm_names = list();
    for (const object& parm : iterate(call(submitter, S.parms))) {
        object name = call(parm, S.name);
        if (!is_template_name(name)) continue;
        if (call(parm, S.isDisabled).truthy()) continue;
        if (name.contains(S.toggle)) continue;
        parms.push_back(parm);
        list_append(parm_names, name);
    }

    object table = getattr_(getattr_(constants, S.HUSK), S.submitter);
    object exclusion = getattr_(table, S.exclusion);
    object parameters = getattr_(table, S.parameters);
    object bool_cls = global(S.bool_);
    object int_cls = global(S.int_);
    object pure_path = getattr_(global(S.pathlib), S.PurePath);
    for (std::size_t i = 0; i < parms.size(); ++i) {
        const object& parm = parms[i];
        object name = parm_names.getitem(static_cast<Py_ssize_t>(i));
        if (exclusion.contains(name)) {
            // Every pair of (excluding name, husk-control name), in the order of
            // itertools.product, until one compares equal.
            bool excluded = false;
            object excluding = list_of(exclusion.getitem(name));
            for (Py_ssize_t a = 0; a < PyList_Size(excluding.ptr()) && !excluded; ++a) {
                object x = borrow(PyList_GetItem(excluding.ptr(), a));
                for (Py_ssize_t b = 0; b < PyList_Size(parm_names.ptr()) && !excluded; ++b)
                    excluded = rich_compare(x, PyList_GetItem(parm_names.ptr(), b), Py_EQ).truthy();
            }
            if (excluded) continue;
        }
        object parm_key, t;
        try {
            std::pair<object, object> kt = pair_of(parameters.getitem(name));
            parm_key = kt.first;
            t = kt.second;
        } catch (const error_already_set&) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
            PyErr_Clear();
            continue;
        }
        object value;
        if (eq(t, bool_cls))
            value = rich_compare(call(parm, S.evalAsInt), integer(1), Py_EQ);
        else if (eq(t, c.str_cls))
            value = call(parm, S.rawValue);
        else if (eq(t, c.path_cls))
            value = path_of(pure_path, call(parm, S.evalAsString));
        else if (eq(t, int_cls))
            value = call(parm, S.evalAsInt);
        else
            continue;
        options.set(parm_key, value);
    }
}

// ---- stage dependencies -----------------------------------------------------------------
//
// The host's path rules are those of the module's `pathlib` (looked up when a scan runs, like
// every name bound at import): its PurePath gives the host's flavour, and a flavour of Windows
// paths means a host whose file names ignore case. A test hands the module a namespace whose
// PurePath and Path are PureWindowsPath to run the Windows rules on any host.

struct PathRules {
    object pure_path;        // pathlib.PurePath: the host's rules
    object pure_posix_path;  // pathlib.PurePosixPath
    object pure_windows_path;
    object path;  // pathlib.Path: the host's concrete paths
};

PathRules path_rules() {
    object pathlib = M["pathlib"_n];
    return PathRules{pathlib.attr("PurePath"_n), pathlib.attr("PurePosixPath"_n),
                     pathlib.attr("PureWindowsPath"_n), pathlib.attr("Path"_n)};
}

// ---- direct forms of two pathlib steps on POSIX hosts ------------------------------------
//
// A big stage asks for thousands of pathlib.Path objects and hundreds of is_file tests; through
// pathlib's own Python code these cost about as much as a third of USD's dependency computation.
// On a POSIX host, while the module's `pathlib.Path` is the standard library's own class and
// the functions behind what is done directly are pathlib's and os's own (is_file, stat and
// os.stat for the file test, the class's __new__ for the constructor: no test double or fake
// file system in place), the scan does both directly:
// - is_file: one stat() of the text as pathlib would pass it; a file, or "no such file" /
//   "not a directory" / a symlink loop (which pathlib answers with false), is answered here;
//   any other outcome, and every text whose form pathlib would change before the call (a
//   trailing "/" or "/."), is left to pathlib so that its answer or error stands.
// - Path(text) and PurePath(text) on Python 3.8 to 3.11 (the scan's results, the fill's path
//   options): the parsed parts (root, then every name; empty and "." names dropped) handed to
//   PosixPath._from_parsed_parts (PurePosixPath's), the constructor pathlib itself uses for
//   derived paths. Used only after a probe has shown that it gives objects equal in type,
//   text, parts, hash and behaviour to the class's own; from 3.12 pathlib parses lazily and
//   its constructor is cheap, so it is called as it is.

struct StdClass {
    PyObject* cls = nullptr;          // pathlib.Path or pathlib.PurePath
    PyObject* create = nullptr;       // its __new__ as loaded
    PyObject* from_parsed = nullptr;  // its flavour's _from_parsed_parts, when the probe passed
};
struct StdPaths {
    bool ready = false;
    StdClass path, pure_path;
    PyObject* posix_path = nullptr;  // pathlib.PosixPath
    PyObject* is_file = nullptr;     // PosixPath.is_file as loaded
    PyObject* stat = nullptr;        // PosixPath.stat as loaded
    PyObject* os = nullptr;          // the os module
    PyObject* os_stat = nullptr;     // posix.stat, the os.stat that pathlib calls
    PyObject* accessor = nullptr;    // pathlib._normal_accessor (3.8 to 3.10), which keeps its own stat
};
StdPaths g_std;  // kept for the life of the process, like the interned names

// The root that PurePosixPath gives a text with `lead` leading slashes: none, "//" for exactly
// two, else "/".
handle posix_root(Py_ssize_t lead) { return lead == 0 ? ""_n : lead == 2 ? "//"_n : "/"_n; }

// cls(text) from the parsed parts of the text; an empty object when it is not a plain text.
object parts_path(PyObject* from_parsed, handle text) {
    if (!PyUnicode_CheckExact(text.ptr())) return object();
    PyObject* t = text.ptr();
    Py_ssize_t n = PyUnicode_GetLength(t);
    Py_ssize_t lead = 0;
    while (lead < n && PyUnicode_ReadChar(t, lead) == '/') ++lead;
    handle root = posix_root(lead);
    object parts = list();
    if (lead > 0) list_append(parts, root);
    Py_ssize_t i = lead;
    while (i < n) {
        Py_ssize_t j = find_char(text, '/', i, n);
        if (j == -1) j = n;
        if (j > i && !(j == i + 1 && PyUnicode_ReadChar(t, i) == '.')) list_append(parts, substring(text, i, j));
        i = j + 1;
    }
    return handle(from_parsed)(""_n, root, parts);
}

// The flavour's _from_parsed_parts of a pathlib class, if it makes what the class makes.
PyObject* probed_constructor(handle cls, handle flavour, bool concrete) {
    object from_parsed = flavour.attr_or("_from_parsed_parts"_n, object());
    if (!from_parsed.valid()) return nullptr;
    bool same = true;
    try {
        for (const char* probe : {"/a/b.png", "rel/x.usd", "//srv/share/x", "///a//./b/", "/", "a", "./a/../b",
                                  "c:/x", "", "d\xc3\xa9j\xc3\xa0/vu"}) {
            object text = from_utf8(probe);
            object want = cls(text);
            object got = parts_path(from_parsed.ptr(), text);
            same = same && got.valid() && got.type().is(want.type()) && eq(got.str_obj(), want.str_obj()) &&
                   eq(got.attr("parts"_n), want.attr("parts"_n)) && eq(got, want) &&
                   hash(got) == hash(want) &&
                   eq(got.attr("parent"_n), want.attr("parent"_n)) &&
                   eq(got.call_method("is_absolute"_n), want.call_method("is_absolute"_n)) &&
                   eq(got.call_method("as_posix"_n), want.call_method("as_posix"_n)) &&
                   (!concrete || eq(got.call_method("exists"_n), want.call_method("exists"_n)));
        }
    } catch (const error_already_set&) {
        PyErr_Clear();
        same = false;
    }
    return same ? from_parsed.release() : nullptr;
}

// pathlib's own function: defined in a pathlib module under `qualname` (one of two).
bool pathlib_function(handle fn, const char* qualname, const char* other = nullptr) {
    object module = fn.attr_or("__module__"_n, none());
    object name = fn.attr_or("__qualname__"_n, none());
    if (!PyUnicode_Check(module.ptr()) || !PyUnicode_Check(name.ptr())) return false;
    std::string q = utf8(name);
    return utf8(module).rfind("pathlib", 0) == 0 && (q == qualname || (other && q == other));
}

// The standard classes and functions, checked to be pathlib's own (a test double or a fake file
// system in place when this first runs leaves the direct forms off until a later call finds
// the originals). A failure on the way leaves them off; it never reaches the caller.
void load_std_paths() {
    if (g_std.ready) return;
#ifndef _WIN32
    try {
        object pathlib = import("pathlib");
        object os = import("os");
        object posix_stat = import("posix").attr("stat"_n);
        object path = pathlib.attr("Path"_n);
        object posix = pathlib.attr("PosixPath"_n);
        object pure_path = pathlib.attr("PurePath"_n);
        object pure_posix = pathlib.attr("PurePosixPath"_n);
        object is_file = posix.attr("is_file"_n);
        object stat = posix.attr("stat"_n);
        object path_new = path.attr("__new__"_n);
        object pure_new = pure_path.attr("__new__"_n);
        object accessor = pathlib.attr_or("_normal_accessor"_n, object());
        const bool originals =
            pathlib_function(is_file, "Path.is_file", "PathBase.is_file") && pathlib_function(stat, "Path.stat") &&
            pathlib_function(path_new, "Path.__new__") && pathlib_function(pure_new, "PurePath.__new__") &&
            os.attr("stat"_n).is(posix_stat) &&
            (!accessor.valid() || accessor.attr("stat"_n).is(posix_stat)) &&
            is_type(path) && is_type(posix) && is_type(pure_path) && is_type(pure_posix) &&
            is_subclass(posix, path) && is_subclass(pure_posix, pure_path);
        if (!originals) return;
        StdPaths loaded;
        if (!version_at_least(3, 12)) {
            loaded.path.from_parsed = probed_constructor(path, posix, true);
            loaded.pure_path.from_parsed = probed_constructor(pure_path, pure_posix, false);
        }
        loaded.path.create = path_new.release();
        loaded.pure_path.create = pure_new.release();
        loaded.path.cls = path.release();
        loaded.pure_path.cls = pure_path.release();
        loaded.posix_path = posix.release();
        loaded.is_file = is_file.release();
        loaded.stat = stat.release();
        loaded.os = os.release();
        loaded.os_stat = posix_stat.release();
        loaded.accessor = accessor.release();
        loaded.ready = true;
        g_std = loaded;
    } catch (const error_already_set&) {
        PyErr_Clear();
        g_std.ready = true;  // no standard pathlib to speak of: the ordinary way from now on
    }
#else
    g_std.ready = true;
#endif
}

// The direct constructor for objects of `cls` when it is pathlib's Path or PurePath as loaded,
// else null.
PyObject* direct_constructor(handle cls) {
    load_std_paths();
    const StdClass* c = cls.is(g_std.path.cls) ? &g_std.path : cls.is(g_std.pure_path.cls) ? &g_std.pure_path : nullptr;
    if (!c || !c->from_parsed) return nullptr;
    return cls.attr("__new__"_n).is(c->create) ? c->from_parsed : nullptr;
}

// cls(value), directly where it can be.
object path_of(handle cls, handle value) {
    if (PyObject* from_parsed = direct_constructor(cls)) {
        object made = parts_path(from_parsed, value);
        if (made.valid()) return made;
    }
    return cls(value);
}

// Whether the file tests may be made directly for `path_cls`: pathlib's own Path, with its
// is_file and stat, and the stat that they reach, unchanged.
bool file_tests_apply(handle path_cls) {
    load_std_paths();
    if (!g_std.posix_path || !path_cls.is(g_std.path.cls)) return false;
    object is_file = handle(g_std.posix_path).attr("is_file"_n);
    object stat = handle(g_std.posix_path).attr("stat"_n);
    object os_stat = handle(g_std.os).attr("stat"_n);
    if (!is_file.is(g_std.is_file) || !stat.is(g_std.stat) || !os_stat.is(g_std.os_stat)) return false;
    return !g_std.accessor || handle(g_std.accessor).attr("stat"_n).is(g_std.os_stat);
}

// stat() of the text: 1 a file, 0 not one, -1 left to pathlib.
int stat_is_file(handle entry) {
#ifdef _WIN32
    (void)entry;
    return -1;
#else
    if (!PyUnicode_CheckExact(entry.ptr())) return -1;
    PyObject* t = entry.ptr();
    Py_ssize_t n = PyUnicode_GetLength(t);
    if (n == 0) return -1;
    Py_UCS4 last = PyUnicode_ReadChar(t, n - 1);
    if (last == '/' || (last == '.' && (n == 1 || PyUnicode_ReadChar(t, n - 2) == '/'))) return -1;
    object bytes = steal_or_null(PyUnicode_EncodeFSDefault(t));
    if (!bytes.valid()) {
        PyErr_Clear();
        return -1;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    check_int(PyBytes_AsStringAndSize(bytes.ptr(), &data, &size));
    if (std::strlen(data) != static_cast<std::size_t>(size)) return -1;  // a NUL inside
    struct stat st;
    int rc = 0, err = 0;
    Py_BEGIN_ALLOW_THREADS
    rc = ::stat(data, &st);
    err = errno;
    Py_END_ALLOW_THREADS
    if (rc == 0) return S_ISREG(st.st_mode) ? 1 : 0;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return 0;
    return -1;
#endif
}

// The text with the embedded part of a usdz identifier removed: every occurrence of the
// first text that the pattern's findall gives is replaced by the empty text; with no match
// the text stays as it is.
object without_embedded_part(handle text, handle findall) {
    object found = findall(text);
    if (!found.truthy()) return borrow(text);
    return text.call_method("replace"_n, found.getitem(0), "");
}

// Whether the pattern is the usual one, (?<=\.usdz)\[.*\]$: every match of it holds a "[" (under
// any flags), so a text without one has none and needs no search.
bool usual_usdz_pattern(handle pattern) {
    object text = pattern.attr_or("pattern"_n, none());
    if (!PyUnicode_CheckExact(text.ptr())) return false;
    return eq(text, "(?<=\\.usdz)\\[.*\\]$"_n);
}

// The set of the distinct texts with their embedded parts removed (the set itself when no text
// changes).
object without_embedded_parts(object texts, handle pattern, handle findall) {
    const bool needs_bracket = usual_usdz_pattern(pattern);
    std::vector<object> removed;
    removed.reserve(static_cast<std::size_t>(texts.len()));
    bool changed = false;
    for (const object& text : iterate(texts)) {
        if (needs_bracket && PyUnicode_CheckExact(text.ptr())) {
            if (find_char(text, '[', 0, PyUnicode_GetLength(text.ptr())) == -1) {
                removed.push_back(text);
                continue;
            }
        }
        removed.push_back(without_embedded_part(text, findall));
        changed = changed || !removed.back().is(text);
    }
    if (!changed) return texts;
    object result = set();
    for (const object& text : removed) set_add(result, text);
    return result;
}

bool starts_with_two_slashes(handle text) {
    if (!PyUnicode_Check(text.ptr())) return false;
    if (PyUnicode_GetLength(text.ptr()) < 2) return false;
    return PyUnicode_ReadChar(text.ptr(), 0) == '/' && PyUnicode_ReadChar(text.ptr(), 1) == '/';
}

// A first component that names a Windows drive ("c:").
bool drive_like(handle component) {
    if (!PyUnicode_Check(component.ptr()) || PyUnicode_GetLength(component.ptr()) != 2) return false;
    Py_UCS4 letter = PyUnicode_ReadChar(component.ptr(), 0);
    return PyUnicode_ReadChar(component.ptr(), 1) == ':' &&
           ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'));
}

// The first-component rule for one "/"-separated text of the file set: the first component
// by POSIX rules, joined with "/" to the components after the first by the host's rules (so an
// absolute POSIX path keeps two leading slashes). Where file names ignore case (Windows) the
// first component is capitalised; elsewhere only a drive is written in capitals, so that two
// directories whose names differ in case stay two entries. A text that begins with two
// slashes (a network path, whose server and share the rule would drop) is kept as it is.
object first_component_rule(handle text, const PathRules& r) {
    if (starts_with_two_slashes(text)) return borrow(text);
    object first = r.pure_posix_path(text).attr("parts"_n).getitem(0);
    object host_path = r.pure_path(text);
    object parts = host_path.attr("parts"_n);
    if (host_path.isinstance(r.pure_windows_path))
        first = first.call_method("capitalize"_n);
    else if (drive_like(first))
        first = first.call_method("upper"_n);
    object components = list({first});
    Py_ssize_t n = parts.len();
    for (Py_ssize_t i = 1; i < n; ++i) list_append(components, parts.getitem(i));
    return join("/"_n, components);
}

// The file-set form of a text on a POSIX host, in C++ (the pathlib calls cost more than the
// dependency computation's share of a file): PurePosixPath(text).as_posix() (one root "/", or
// "//" for exactly two leading slashes; empty and "." components dropped), then the
// first-component rule. Gives false for texts that it leaves to pathlib: non-texts and texts
// whose form has no component (the rule's IndexError).
bool posix_file_set_form(handle text, std::string& out) {
    if (!PyUnicode_CheckExact(text.ptr())) return false;
    std::string s = utf8(text);
    std::size_t lead = 0;
    while (lead < s.size() && s[lead] == '/') ++lead;
    out.clear();
    if (lead > 0) out.append(2, '/');  // exactly two: kept as it is; else the root "/" joined to the rest
    bool any = false;
    std::size_t i = lead;
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string_view part(s.data() + i, j - i);
        if (!part.empty() && part != ".") {
            if (any) out += '/';
            out += part;
            any = true;
        }
        i = j + 1;
    }
    if (!any && lead > 0 && lead != 2) out.resize(1);  // the root alone
    if (lead == 0) {
        if (!any) return false;
        if (out.size() >= 2 && out[1] == ':' && (out.size() == 2 || out[2] == '/') &&
            ((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z')))
            out[0] = static_cast<char>(out[0] & ~0x20);
    }
    return true;
}

// A text already in the form PurePosixPath keeps: at least one component, none of them empty
// or ".", no trailing "/", and no drive-like start ("c:"). `lead` is the count of its leading
// slashes, `n` its length.
bool clean_posix_text(handle text, Py_ssize_t& lead, Py_ssize_t& n) {
    PyObject* t = text.ptr();
    if (!PyUnicode_CheckExact(t)) return false;
    n = PyUnicode_GetLength(t);
    lead = 0;
    while (lead < n && PyUnicode_ReadChar(t, lead) == '/') ++lead;
    if (lead == n) return false;
    if (find(text, "//"_n, lead, n) != -1 || find(text, "/./"_n, lead, n) != -1) return false;
    Py_UCS4 last = PyUnicode_ReadChar(t, n - 1);
    if (last == '/') return false;
    if (last == '.' && (n - 1 == lead || PyUnicode_ReadChar(t, n - 2) == '/')) return false;  // "x/." or "."
    if (PyUnicode_ReadChar(t, lead) == '.' && lead + 1 < n && PyUnicode_ReadChar(t, lead + 1) == '/')
        return false;  // "./x"
    if (lead == 0 && n >= 2 && PyUnicode_ReadChar(t, 1) == ':') return false;  // a drive, perhaps
    return true;
}

// The file-set form of a clean text: "//" and the text after its leading slashes, or the text
// itself (no leading slash, or exactly two).
object clean_file_set_form(handle text, Py_ssize_t lead, Py_ssize_t n) {
    if (lead == 0 || lead == 2) return borrow(text);
    if (lead == 1) return concat("/"_n, text);
    return concat("//"_n, substring(text, lead, n));
}

// The names of the folders of recently made paths, so that paths in one folder share the text
// objects of its names (as pathlib's interning of names would have them share).
class FolderNames {
  public:
    // The names of the folder text[0:end], `lead` leading slashes not counted.
    handle of(handle text, Py_ssize_t lead, Py_ssize_t end) {
        for (std::size_t i = 0; i < m_count; ++i) {
            Entry& e = m_entries[i];
            if (e.length != end) continue;
            if (starts_with(text, e.folder, 0, end)) {
                if (i > 0) std::swap(m_entries[i], m_entries[0]);
                return m_entries[0].names;
            }
        }
        Entry fresh;
        fresh.folder = substring(text, 0, end);
        fresh.length = end;
        fresh.names = split(substring(text, lead, end), "/"_n);
        if (m_count < kSize) ++m_count;
        for (std::size_t i = m_count - 1; i > 0; --i) m_entries[i] = std::move(m_entries[i - 1]);
        m_entries[0] = std::move(fresh);
        return m_entries[0].names;
    }

  private:
    struct Entry {
        object folder;
        Py_ssize_t length = 0;
        object names;
    };
    static constexpr std::size_t kSize = 4;
    Entry m_entries[kSize];
    std::size_t m_count = 0;
};

// PosixPath of a clean text, from its parts: the root, then the names between the slashes.
object clean_posix_path(PyObject* from_parsed, handle text, Py_ssize_t lead, Py_ssize_t n, FolderNames& folders) {
    handle root = posix_root(lead);
    Py_ssize_t last = find_char(text, '/', lead, n, -1);
    object parts = list();
    if (lead > 0) list_append(parts, root);
    if (last >= 0) list_extend(parts, folders.of(text, lead, last));
    list_append(parts, substring(text, last + 1 > lead ? last + 1 : lead, n));
    return handle(from_parsed)(""_n, root, parts);
}

// outputUsd + layers, as a new list (an exact list is appended to in place: the list being
// built is the scan's own).
void concatenate(object& into, handle items) {
    if (PyList_CheckExact(into.ptr()) && PyList_CheckExact(items.ptr())) {
        list_extend(into, items);
        return;
    }
    into = add(into, items);
}

// One UsdUtils.ComputeAllDependencies call: its layers and assets appended to the lists, its
// unresolved paths dropped.
void add_dependencies(handle compute, handle asset_path, object& layers, object& assets) {
    std::vector<object> found = unpack(compute(asset_path), 3);
    concatenate(layers, found[0]);
    concatenate(assets, found[1]);
}

// pathlib.Path(entry).is_file(): the entry taken as a local file path exactly as written.
bool names_a_file(handle path_cls, bool direct, handle entry) {
    if (direct) {
        int found = stat_is_file(entry);
        if (found >= 0) return found == 1;
    }
    return path_cls(entry).call_method("is_file"_n).truthy();
}

// ---- import finders ---------------------------------------------------------------------

object _relevant_parms__soppath(handle node) {
    object found = node.call_method("parm"_n, "soppath"_n).call_method("evalAsNode"_n);
    if (!found.truthy()) return list();
    return list({found});
}

object _relevant_parms__sceneimport(handle node) {
    object nodes = list();
    object root_path = M["pathlib"_n].attr("Path"_n)(node.call_method("parm"_n, "rootobject"_n).call_method("evalAsString"_n));
    object patterns = node.call_method("parm"_n, "objects"_n).call_method("evalAsString"_n).call_method("split"_n, " ");
    for (const object& pattern : iterate(patterns)) {
        object root = M["hou"_n].attr("node"_n)(root_path.call_method("as_posix"_n));
        object targets = root.call_method("glob"_n, pattern);
        nodes = inplace_add(nodes, targets);
    }
    return nodes;
}

object _relevant_parms__sopcharacterimport(handle node) {
    object parms = node.call_method("globParms"_n, "*path ^*save* ^set* ^*prim*");
    object eval_as_node = M["hou"_n].attr("Parm"_n).attr("evalAsNode"_n);
    object nodes = list();
    for (const object& parm : iterate(parms)) {
        object found = eval_as_node(parm);
        if (found.truthy()) list_append(nodes, found);
    }
    return nodes;
}

object _relevant_parms__sopcreate(handle node) {
    object temp_node = M["basic_node"_n](node);
    return temp_node.attr("editables"_n);
}

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk.__init__", {"stage"}, 1);
    self.setattr(S.included_args, list({S.make_output_path, S.no_mplay}));
    object defaults = steal(PyDict_Copy(g_defaults));
    object path_cls = getattr_(global(S.Sdf), S.Path);
    dict_set(defaults, S.dicingcamera, path_cls);
    dict_set(defaults, S.settings, path_cls);
    dict_set(defaults, S.camera, path_cls);
    self.setattr(S.argument_dict, defaults);
    getattr_(self, S._setDefault)();
    self.setattr(S.usd_file, none());
    self.setattr(S.stage, args[0]);
    return none();
}

static object fill_arguments(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk.fill_arguments", {"source_node", "submitter_node"}, 2);
    const object& source_node = args[0];
    const object& submitter_node = args[1];
    object constants = global(S.constants);
    object lop = getattr_(source_node, S.node);

    object kind = node_kind(self, lop, constants);

    object table = getattr_(constants, S.HUSK).attr(kind);
    object parameters = call(getattr_(table, S.parameters), S.copy);
    object attributes = call(getattr_(table, S.attributes), S.copy);
    object prim = getattr_(self, S.rendersettings);

    // The settings prim is valid when it is a prim that tests true; its properties are then
    // valid too (see TypeMethod).
    object usd = global(S.Usd);
    object prim_type = getattr_(usd, S.Prim);
    object rel_type = getattr_(usd, S.Relationship);
    object attr_type = getattr_(usd, S.Attribute);
    handle valid_prim(Py_None);
    if (type_of(prim).is(prim_type) && prim.truthy()) valid_prim = prim_type;
    object path_type = getattr_(global(S.Sdf), S.Path);
    SettingsCalls u{TypeMethod(S.GetProperty, valid_prim),      TypeMethod(S.GetProperties, valid_prim),
                    TypeMethod(S.GetPrimAtPath, valid_prim),    TypeMethod(S.GetName, attr_type, rel_type),
                    TypeMethod(S.Get, attr_type),               TypeMethod(S.GetTargets, rel_type),
                    TypeMethod(S.IsPropertyPath, path_type),    TypeMethod(S.IsPrimPath, path_type),
                    TypeMethod(S.IsValid, prim_type),           TypeMethod(S.GetTypeName, prim_type),
                    TypeMethod(S.GetProperty, prim_type),       prim_type};

    object hydra = getattr_(table, S.hydra);
    object engine = read_engine(prim, attributes, hydra, u);
    if (hydra.truthy() && engine.truthy() && !self.hasattr("renderer")) {
        self.setattr(S.renderer, hydra.getitem(engine));
        list_append(getattr_(self, S.included_args), S.renderer);
    }

    FillContext c{getattr_(global(S.pathlib), S.Path), global(S.str_), rel_type, attr_type,
                  types_apart(attr_type, rel_type)};
    Options options(self);
    fill_from_settings(options, table, attributes, prim, c, u);
    fill_from_lop(options, lop, parameters, constants, c);
    fill_from_submitter(options, submitter_node, constants, c);
    return none();
}

static object clear(handle self) {
    object names = steal(PyDict_Keys(getattr_(self, S.__dict__).ptr()));
    for (const object& name : iterate(names))
        if (!eq(name, S.argument_dict)) self.delattr(name);
    return borrow(self);
}

// The files on which the stage depends, and those of the USD file that the job renders.
static object findAssetDependencies(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk.findAssetDependencies", {"stage"}, 0);
    object stage = args[0];
    if (!stage.truthy()) stage = self.attr("stage"_n);
    object file_set = set();

    std::vector<object> disk = unpack(self.call_method("_diskLayers"_n, stage), 2);
    std::vector<object> reference = unpack(self.call_method("_referenceLayers"_n, stage), 2);
    object usd_files = add(disk[0], reference[0]);
    object texture_files = add(disk[1], reference[1]);

    object usd_file = self.attr("usd_file"_n);
    if (usd_file.truthy()) {
        object temp_stage = M["Usd"_n].attr("Stage"_n).call_method("Open"_n, usd_file);
        std::vector<object> temp_disk = unpack(self.call_method("_diskLayers"_n, temp_stage), 2);
        std::vector<object> temp_reference = unpack(self.call_method("_referenceLayers"_n, temp_stage), 2);
        usd_files = add(usd_files, temp_disk[0]);
        usd_files = add(usd_files, temp_reference[0]);
        texture_files = add(texture_files, temp_disk[1]);
        texture_files = add(texture_files, temp_reference[1]);
    }

    // Distinct texts, the embedded part of a usdz identifier removed. A text left empty names
    // no file and is left out.
    // The removal depends on the text alone, so it runs once per distinct text.
    object pattern = M["constants"_n].attr("RE"_n).attr("usdzEmbed"_n);
    object findall = pattern.attr("findall"_n);
    object identifiers = set();
    for (const object& layer : iterate(usd_files)) set_add(identifiers, layer.attr("identifier"_n));
    object usd_texts = without_embedded_parts(identifiers, pattern, findall);
    object texture_texts = without_embedded_parts(set_of(texture_files), pattern, findall);
    object empty = str("");
    set_discard(usd_texts, empty);
    set_discard(texture_texts, empty);

    PathRules rules = path_rules();
    object ruled = set();
    object usd_paths = list();
    object texture_paths = list();
    if (rules.pure_path(empty).type().is(rules.pure_posix_path)) {
        // POSIX host: the "/"-separated form and the rule in one step; pathlib only for the
        // texts that posix_file_set_form leaves to it. With the standard pathlib each text's
        // form and path come from one look at it.
        PyObject* const from_parsed = direct_constructor(rules.path);
        std::string form;
        Py_ssize_t lead = 0, n = 0;
        FolderNames folders;
        for (int k = 0; k < 2; ++k) {
            handle texts = k == 0 ? handle(usd_texts) : handle(texture_texts);
            object& paths = k == 0 ? usd_paths : texture_paths;
            for (const object& text : iterate(texts)) {
                if (clean_posix_text(text, lead, n)) {
                    set_add(ruled, clean_file_set_form(text, lead, n));
                    if (from_parsed) {
                        list_append(paths, clean_posix_path(from_parsed, text, lead, n, folders));
                        continue;
                    }
                } else if (posix_file_set_form(text, form)) {
                    set_add(ruled, from_utf8(form));
                } else {
                    set_add(ruled, first_component_rule(rules.pure_path(text).call_method("as_posix"_n), rules));
                }
                if (from_parsed) list_append(paths, path_of(rules.path, text));
            }
        }
        if (!from_parsed) {
            for (const object& text : iterate(usd_texts)) list_append(usd_paths, rules.path(text));
            for (const object& text : iterate(texture_texts)) list_append(texture_paths, rules.path(text));
        }
    } else {
        for (const object& text : iterate(usd_texts)) set_add(file_set, rules.pure_path(text).call_method("as_posix"_n));
        for (const object& text : iterate(texture_texts)) set_add(file_set, rules.pure_path(text).call_method("as_posix"_n));
        for (const object& text : iterate(file_set)) set_add(ruled, first_component_rule(text, rules));
        for (const object& text : iterate(usd_texts)) list_append(usd_paths, rules.path(text));
        for (const object& text : iterate(texture_texts)) list_append(texture_paths, rules.path(text));
    }
    return tuple({ruled, usd_paths, texture_paths});
}

static object _setDefault(handle self) {
    object defaults = getattr_(self, S.argument_dict);
    for_items(defaults, [&](const object& name, const object& value) { self.setattr(name, value); });
    return none();
}

static object _iterPrimType(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk._iterPrimType", {"typeName"}, 1);
    object prims = getattr_(getattr_(self, S.stage), S.TraverseAll)();
    object test = steal(PyCFunction_NewEx(&prim_type_is_def, args[0].ptr(), nullptr));
    return handle(reinterpret_cast<PyObject*>(&PyFilter_Type))(test, prims);
}

// The file layers of the layer stack, each scanned through its resolved path.
static object _diskLayers(handle, const Args& a) {
    std::vector<object> args = a.bind("husk._diskLayers", {"stage"}, 1);
    object output_usd = list();
    object output_texture = list();
    object compute = M["UsdUtils"_n].attr("ComputeAllDependencies"_n);
    for (const object& layer : iterate(args[0].call_method("GetLayerStack"_n))) {
        if (layer.attr("anonymous"_n).truthy()) continue;
        add_dependencies(compute, layer.attr("resolvedPath"_n), output_usd, output_texture);
    }
    return tuple({output_usd, output_texture});
}

// The files that the in-memory layers of the layer stack reference: each composition
// dependency that names an existing file, scanned as authored.
static object _referenceLayers(handle, const Args& a) {
    std::vector<object> args = a.bind("husk._referenceLayers", {"stage"}, 1);
    object output_usd = list();
    object output_texture = list();
    object compute;
    object path_cls = M["pathlib"_n].attr("Path"_n);
    const bool direct = file_tests_apply(path_cls);
    for (const object& layer : iterate(args[0].call_method("GetLayerStack"_n))) {
        if (!layer.attr("anonymous"_n).truthy()) continue;
        // Every entry that names a file, in order; a layer with none is not scanned. (One
        // reading of the entries and one test of each give what testing until the first file
        // and then testing them all again would give.)
        std::vector<object> files;
        for (const object& entry : iterate(layer.call_method("GetCompositionAssetDependencies"_n)))
            if (names_a_file(path_cls, direct, entry)) files.push_back(entry);
        if (files.empty()) continue;
        if (!compute.valid()) compute = M["UsdUtils"_n].attr("ComputeAllDependencies"_n);
        for (const object& entry : files) add_dependencies(compute, entry, output_usd, output_texture);
    }
    return tuple({output_usd, output_texture});
}

static object husk_arguments(handle self) {
    object result = global(S.husk)(getattr_(self, S.stage));
    getattr_(result, S.clear)();
    object pure_path = getattr_(global(S.pathlib), S.PurePath);
    object vec2i = getattr_(global(S.Gf), S.Vec2i);
    for (const object& name : iterate(getattr_(self, S.included_args))) {
        object value = self.attr(name);
        if (plain_value(value)) {
        } else if (value.isinstance(pure_path)) {
            value = call(value, S.as_posix);
        } else if (value.isinstance(vec2i)) {
            value = tuple_of(value);
        }
        result.setattr(name, value);
    }
    return result;
}

static object command_args(handle self) {
    object arguments = getattr_(self, S.husk_arguments);
    object attributes = getattr_(arguments, S.__dict__);
    object out = list();
    std::string item;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(attributes.ptr(), &pos, &key, &value)) {
        object name = borrow(key);
        object v = borrow(value);
        if (eq(name, S.argument_dict) || eq(name, S.usd_file)) continue;
        if (!v.truthy()) continue;
        item.assign("--");
        item += text_of(name);
        item += ' ';
        append_value(item, v);
        list_append(out, from_utf8(item));
    }
    item.clear();
    append_quoted(item, text_of(getattr_(self, S.usd_file)));
    list_append(out, from_utf8(item));
    return out;
}

static object command_line(handle self) {
    return concat(str("husk "), join(str(" "), getattr_(self, S.command_args)));
}

static object cameras(handle self) {
    object out = list();
    object path_cls = getattr_(global(S.pathlib), S.Path);
    for (const object& prim : iterate(getattr_(self, S._iterPrimType)(handle(S.Camera))))
        list_append(out, path_cls(getattr_(prim, S.GetPath)().str_obj()));
    return out;
}

static object rendersettings(handle self) {
    object settings_cls;
    object prims = call(getattr_(self, S.stage), S.TraverseAll);
    object prim_type = getattr_(global(S.Usd), S.Prim);
    TypeMethod is_a(S.IsA, prim_type);
    for (const object& prim : iterate(prims)) {
        if (!settings_cls.valid()) settings_cls = getattr_(global(S.UsdRender), S.Settings);
        if (is_a(prim, settings_cls).truthy()) return prim;
    }
    raise(PyExc_StopIteration);
}

static object renderProducts(handle self) {
    object stage = getattr_(self, S.stage);
    object settings = getattr_(self, S.rendersettings);
    object targets = getattr_(getattr_(settings, S.GetRelationship)(handle(S.products)), S.GetTargets)();
    object product_cls = getattr_(global(S.UsdRender), S.Product);
    object get_prim = getattr_(stage, S.GetPrimAtPath);
    object out = list();
    for (const object& target : iterate(targets)) {
        object prim = get_prim(target);
        if (getattr_(prim, S.IsA)(product_cls).truthy()) list_append(out, product_cls(prim));
    }
    return out;
}

static object renderOutputs(handle self) {
    object out = list();
    for (const object& product : iterate(getattr_(self, S.renderProducts)))
        list_append(out, getattr_(getattr_(product, S.GetProductNameAttr)(), S.Get)());
    return out;
}

// The product type is a property of the product's prim (the schema object has no
// GetProperty of its own).
static object rasterProducts(handle self) {
    object out = list();
    for (const object& product : iterate(getattr_(self, S.renderProducts))) {
        object prim = getattr_(product, S.GetPrim)();
        object type = getattr_(getattr_(prim, S.GetProperty)(handle(S.productType)), S.Get)();
        if (eq(type, S.raster)) list_append(out, product);
    }
    return out;
}

static object __copy__(handle self) {
    object copy = global(S.husk)(getattr_(self, S.stage));
    for_items(getattr_(self, S.__dict__), [&](const object& name, const object& value) { copy.setattr(name, value); });
    return copy;
}

static object __str__(handle self) {
    object attributes = steal(PyDict_Copy(getattr_(self, S.__dict__).ptr()));
    check_int(PyDict_DelItem(attributes.ptr(), S.argument_dict));
    return attributes.str_obj();
}

void exec_LOPUtility(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "itertools");
    import_module(M, "constants");
    import_module(M, "re");
    import_from(M, "pxr", {{"Sdf"}, {"Gf"}, {"Usd"}, {"UsdUtils"}, {"UsdRender"}});
    import_from(M, "husd.attrutils", {{"GetValue"}});
    import_from(M, "utility.node", {{"basic_node"}});
    import_from(M, "utility.func_library", {{"expandHoudiniVariables"},
                                            {"_expandBackticks"},
                                            {"collapseFrameVariable"},
                                            {"dictByPath"},
                                            {"stringValueToParm"},
                                            {"update", "updateTree"}});
    import_from(M, "typing", {{"Tuple"}, {"List"}, {"Set"}});

    make_names();
    make_defaults();

    // The annotations that the class body evaluates, in body order: __init__ (stage),
    // fill_arguments (source_node is held as text, submitter_node), findAssetDependencies
    // (stage, then its result), _iterPrimType (typeName).
    getattr_(M["Usd"], S.Stage);
    getattr_(M["hou"], S.Node);
    getattr_(M["Usd"], S.Stage);
    {
        object path_cls = getattr_(M["pathlib"], S.Path);
        object set_of_str = M["Set"].getitem(M["str"]);
        object list_of_paths = M["List"].getitem(path_cls);
        M["Tuple"].getitem(tuple({set_of_str, list_of_paths, list_of_paths}));
    }
    M["str"];

#ifdef OV_TESTING
    // Test builds only: which direct pathlib forms the module's present pathlib allows.
    static PyMethodDef direct_paths_def = {
        "_direct_paths",
        [](PyObject*, PyObject*) -> PyObject* {
            return guard([] {
                object pathlib = M["pathlib"_n];
                object state = dict();
                dict_set(state, "file_tests", boolean(file_tests_apply(pathlib.attr("Path"_n))));
                dict_set(state, "Path", boolean(direct_constructor(pathlib.attr("Path"_n)) != nullptr));
                dict_set(state, "PurePath", boolean(direct_constructor(pathlib.attr("PurePath"_n)) != nullptr));
                return state.release();
            });
        },
        METH_NOARGS, nullptr};
    M.set("_direct_paths", steal(PyCFunction_NewEx(&direct_paths_def, nullptr, nullptr)));
#endif

    ClassBuilder(M, "husk", tuple({}))
        .method<__init__>("__init__", "($self, stage)")
        .method<fill_arguments>("fill_arguments", "($self, source_node, submitter_node)")
        .method<clear>("clear")
        .method<findAssetDependencies>("findAssetDependencies", "($self, stage=None)")
        .method<_setDefault>("_setDefault")
        .method<_iterPrimType>("_iterPrimType", "($self, typeName)")
        .method<_diskLayers>("_diskLayers", "($self, stage)")
        .method<_referenceLayers>("_referenceLayers", "($self, stage)")
        .property<husk_arguments>("husk_arguments")
        .property<command_args>("command_args")
        .property<command_line>("command_line")
        .property<cameras>("cameras")
        .property<rendersettings>("rendersettings")
        .property<renderProducts>("renderProducts")
        .property<renderOutputs>("renderOutputs")
        .property<rasterProducts>("rasterProducts")
        .method<__copy__>("__copy__")
        .method<__str__>("__str__")
        .finish(&husk_cls);

    // relevant_parms: the finders' annotations (hou.OpNode, once per finder), then the table,
    // read under its six keys in order before the class exists (a missing key fails the load).
    // The table maps each node type to the finder function itself.
    for (int i = 0; i < 4; ++i) M["hou"_n].attr("OpNode"_n);
    struct Entry {
        const char* key;
        const char* finder;
    };
    static constexpr Entry kImportNodes[] = {
        {"sopimport", "_relevant_parms__soppath"},
        {"sceneimport::2.0", "_relevant_parms__sceneimport"},
        {"sceneimport", "_relevant_parms__sceneimport"},
        {"kinefx::sopcharacterimport", "_relevant_parms__sopcharacterimport"},
        {"sopcrowdimport", "_relevant_parms__soppath"},
        {"sopcreate", "_relevant_parms__sopcreate"},
    };
    std::vector<object> node_types;
    for (const Entry& e : kImportNodes)
        node_types.push_back(M["constants"_n].attr("NODETYPES"_n).attr("lop_nodes"_n).getitem(str(e.key)));
    object import_nodes = dict();
    object cls = ClassBuilder(M, "relevant_parms", tuple({}))
                     .staticmethod<_relevant_parms__soppath>("_relevant_parms__soppath", "(node)")
                     .staticmethod<_relevant_parms__sceneimport>("_relevant_parms__sceneimport", "(node)")
                     .staticmethod<_relevant_parms__sopcharacterimport>("_relevant_parms__sopcharacterimport", "(node)")
                     .staticmethod<_relevant_parms__sopcreate>("_relevant_parms__sopcreate", "(node)")
                     .attribute("import_nodes", import_nodes)
                     .finish();
    object members = cls.attr("__dict__"_n);
    for (std::size_t i = 0; i < node_types.size(); ++i)
        dict_set(import_nodes, node_types[i], members.getitem(str(kImportNodes[i].finder)).attr("__func__"_n));
}

}  // namespace lops
