// lops.LOPUtility, the husk option model: the option table and construction, _setDefault,
// clear, __copy__ and __str__, the argument list (husk_arguments, command_args, command_line)
// and the stage queries.
//
// Every word of the command line is safe to paste into a POSIX shell and parses back to the
// word it stands for: a word holding a character that the shell would interpret, or an empty
// word, is single-quoted, so no value can run a command, split into more words or vanish.
#include <cstring>

#include "husk.hpp"

namespace lops::utility {

namespace {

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

// ---- shell form -------------------------------------------------------------------------

// A non-empty text of characters that a POSIX shell takes literally outside quotes. `text` is
// an exact str (see exact_text()).
bool shell_literal(handle text) {
    const Py_ssize_t n = PyUnicode_GetLength(text.ptr());
    if (n < 0) throw_error();
    if (n == 0) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(text.ptr(), i);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        (c < 128 && c != 0 && std::strchr("@%+=:,./_-", static_cast<int>(c)) != nullptr);
        if (!ok) return false;
    }
    return true;
}

// The text as an exact str, read by its own characters: a str subclass's __len__, replace and
// the like are not asked (they could leave part of a word unquoted); anything else is a
// TypeError.
object exact_text(handle text) { return steal(PyUnicode_FromObject(text.ptr())); }

// 'text', each single quote inside written as '\'' (close, escaped quote, reopen).
object quoted(handle text) {
    object inner = exact_text(text).call_method("replace"_n, "'"_n, "'\\''"_n);
    return "'"_n + inner + "'"_n;
}

// The text as one shell word: unchanged when the shell takes it literally, else quoted.
object word(handle text) {
    object exact = exact_text(text);
    return shell_literal(exact) ? exact : quoted(exact);
}

// The plain text form of a value: a text unchanged, anything else str().
object text_of(handle value) { return PyUnicode_Check(value.ptr()) ? borrow(value) : str(value); }

// The command-line form of a true value of an option: the words after the option name.
object value_words(handle value) {
    PyObject* v = value.ptr();
    if (PyBool_Check(v)) return str("");  // only true gets here: the option alone
    if (PyTuple_Check(v) || PyList_Check(v)) {
        object words = list();
        for (const object& item : iterate(value)) list_append(words, word(text_of(item)));
        return join(" "_n, words);
    }
    if (PyUnicode_Check(v)) {
        if (value.contains("/"_n)) return quoted(value);
        if (value.contains(" "_n)) return word(value.call_method("replace"_n, " "_n, ""_n));
    }
    return word(text_of(value));
}

// The predicate of _iterPrimType: the prim's type name equals the text bound first.
object prim_type_is(handle type_name, handle prim) {
    return bool_(prim.call_method("GetPrimTypeInfo"_n).call_method("GetTypeName"_n) == type_name);
}

}  // namespace

namespace husk {

void make_defaults() {
    if (g_defaults) return;
    object d = dict();
    for (const OptionDefault& o : kOptions) {
        object value;
        switch (o.kind) {
            case Kind::False: value = bool_(false); break;
            case Kind::True: value = bool_(true); break;
            case Kind::None:
            case Kind::SdfPathClass: value = none(); break;
            case Kind::Int: value = int_(o.number); break;
            case Kind::Text: value = str(o.text); break;
            case Kind::Pair: value = tuple({int_(o.number), int_(o.second)}); break;
        }
        object key = steal(intern(o.name));
        d.setitem(key, value);
    }
    g_defaults = d.release();
}

object __init__(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk.__init__", {"stage"}, 1);
    self.setattr("included_args"_n, list({"make-output-path"_n, "no-mplay"_n}));
    object defaults = steal(PyDict_Copy(g_defaults));
    object path_cls = M["Sdf"_n].attr("Path"_n);
    for (handle option : {handle("dicingcamera"_n), handle("settings"_n), handle("camera"_n)})
        defaults.setitem(option, path_cls);
    self.setattr("argument_dict"_n, defaults);
    self.call_method("_setDefault"_n);
    self.setattr("usd_file"_n, none());
    self.setattr("stage"_n, args[0]);
    return none();
}

object clear(handle self) {
    object names = list(self.attr("__dict__"_n));
    for (const object& name : iterate(names))
        if (!(name == "argument_dict"_n)) self.delattr(name);
    return borrow(self);
}

object _setDefault(handle self) {
    for (const auto& [name, value] : items(self.attr("argument_dict"_n))) self.setattr(name, value);
    return none();
}

object _iterPrimType(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk._iterPrimType", {"typeName"}, 1);
    object prims = self.attr("stage"_n).call_method("TraverseAll"_n);
    return M["filter"_n](M.partial<prim_type_is>("_primTypeIs", args[0]), prims);
}

object husk_arguments(handle self) {
    object result = M["husk"_n](self.attr("stage"_n));
    result.call_method("clear"_n);
    object pure_path = M["pathlib"_n].attr("PurePath"_n);
    object vec2i = M["Gf"_n].attr("Vec2i"_n);
    for (const object& name : iterate(self.attr("included_args"_n))) {
        object value = self.attr(name);
        if (value.isinstance(pure_path))
            value = value.call_method("as_posix"_n);
        else if (value.isinstance(vec2i))
            value = tuple(value);
        result.setattr(name, value);
    }
    return result;
}

object command_args(handle self) {
    object arguments = self.attr("husk_arguments"_n);
    object out = list();
    for (const auto& [name, value] : items(arguments.attr("__dict__"_n))) {
        if (name == "argument_dict"_n || name == "usd_file"_n || !value.truthy()) continue;
        object option = word("--"_n + text_of(name));
        list_append(out, option + " "_n + value_words(value));
    }
    list_append(out, quoted(text_of(self.attr("usd_file"_n))));
    return out;
}

object command_line(handle self) { return "husk "_n + join(" "_n, self.attr("command_args"_n)); }

object cameras(handle self) {
    object out = list();
    object path_cls = M["pathlib"_n].attr("Path"_n);
    for (const object& prim : iterate(self.call_method("_iterPrimType"_n, "Camera"_n)))
        list_append(out, path_cls(str(prim.call_method("GetPath"_n))));
    return out;
}

object rendersettings(handle self) {
    object prims = self.attr("stage"_n).call_method("TraverseAll"_n);
    // prim.IsA(t) on a USD prim checks that the prim is valid and calls Usd.Prim.IsA(prim, t).
    // The traversal yields valid prims, so the walk makes that call itself, with the method
    // looked up once: the attribute access of a USD object costs about a microsecond, most of
    // the walk. An object of any other type is asked the ordinary way.
    object prim_cls = M["Usd"_n].attr("Prim"_n);
    object is_a;
    for (const object& prim : iterate(prims)) {
        object settings = M["UsdRender"_n].attr("Settings"_n);
        object answer;
        if (type(prim).is(prim_cls)) {
            if (!is_a.valid()) is_a = prim_cls.attr("IsA"_n);
            answer = is_a(prim, settings);
        } else {
            answer = prim.call_method("IsA"_n, settings);
        }
        if (answer.truthy()) return prim;
    }
    raise(PyExc_StopIteration);
}

object renderProducts(handle self) {
    object stage = self.attr("stage"_n);
    object settings = self.attr("rendersettings"_n);
    object targets = settings.call_method("GetRelationship"_n, "products"_n).call_method("GetTargets"_n);
    object product_cls = M["UsdRender"_n].attr("Product"_n);
    object out = list();
    for (const object& target : iterate(targets)) {
        object prim = stage.call_method("GetPrimAtPath"_n, target);
        if (prim.call_method("IsA"_n, product_cls).truthy()) list_append(out, product_cls(prim));
    }
    return out;
}

object renderOutputs(handle self) {
    object out = list();
    for (const object& product : iterate(self.attr("renderProducts"_n)))
        list_append(out, product.call_method("GetProductNameAttr"_n).call_method("Get"_n));
    return out;
}

// The product type is a property of the product's prim (the schema object has no
// GetProperty of its own).
object rasterProducts(handle self) {
    object out = list();
    for (const object& product : iterate(self.attr("renderProducts"_n))) {
        object type = product.call_method("GetPrim"_n).call_method("GetProperty"_n, "productType"_n).call_method("Get"_n);
        if (type == "raster"_n) list_append(out, product);
    }
    return out;
}

object __copy__(handle self) {
    object copy = M["husk"_n](self.attr("stage"_n));
    for (const auto& [name, value] : items(self.attr("__dict__"_n))) copy.setattr(name, value);
    return copy;
}

object __str__(handle self) {
    object attributes = self.attr("__dict__"_n).call_method("copy"_n);
    check_int(PyObject_DelItem(attributes.ptr(), "argument_dict"_n.ptr()));
    return str(attributes);
}

}  // namespace husk

}  // namespace lops::utility
