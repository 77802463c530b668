// What the files of lops.LOPUtility share: the module namespace and the members of its two
// classes, each implemented in the file of its concern:
//   husk_options.cpp  the option model: construction, defaults, clear, copy, text form, the
//                     argument list and command line, the stage queries;
//   husk_fill.cpp     fill_arguments;
//   stage_scan.cpp    the stage dependency scan and the import finders (relevant_parms);
//   LOPUtility.cpp    the module exec: imports, annotations, the two classes.
#pragma once

#include "ov.hpp"

namespace lops::utility {

using namespace ov;

extern Module M;  // lops.LOPUtility

// One method called on many objects of the USD bindings, whose attribute access is slow (about a
// microsecond on a Boost.Python object, a third of the fill and most of rendersettings' walk):
// prims yielded by a stage traversal, properties listed by a valid prim, the target paths of a
// relationship. For a USD object the access checks that the object is valid and then gives its
// type's method; for objects that are valid by construction, and for paths, calling the type's
// method with the object is the same call. The method is looked up on the type once per
// TypeMethod; objects of any other type take the ordinary way. The types must outlive it.
class TypeMethod {
public:
    TypeMethod(name method, handle type, handle other = handle()) : m_name(method) {
        m_types[0].type = type.ptr();
        m_types[1].type = other.ptr();
    }
    template <class... A> object operator()(handle obj, const A&... args) {
        PyObject* type = type_of(obj).ptr();
        for (Entry& e : m_types) {
            if (e.type != type) continue;
            if (!e.fn.valid()) e.fn = handle(type).attr(m_name);
            return e.fn(obj, args...);
        }
        return obj.call_method(m_name, args...);
    }

private:
    struct Entry {
        PyObject* type = nullptr;
        object fn;
    };
    name m_name;
    Entry m_types[2];
};

namespace husk {
// husk_options.cpp
void make_defaults();
object __init__(handle self, const Args& a);
object clear(handle self);
object _setDefault(handle self);
object _iterPrimType(handle self, const Args& a);
object husk_arguments(handle self);
object command_args(handle self);
object command_line(handle self);
object cameras(handle self);
object rendersettings(handle self);
object renderProducts(handle self);
object renderOutputs(handle self);
object rasterProducts(handle self);
object __copy__(handle self);
object __str__(handle self);
// husk_fill.cpp
object fill_arguments(handle self, const Args& a);
// stage_scan.cpp
object findAssetDependencies(handle self, const Args& a);
object _diskLayers(handle self, const Args& a);
object _referenceLayers(handle self, const Args& a);
}  // namespace husk

namespace relevant_parms {
// stage_scan.cpp
object _relevant_parms__soppath(handle node);
object _relevant_parms__sceneimport(handle node);
object _relevant_parms__sopcharacterimport(handle node);
object _relevant_parms__sopcreate(handle node);
}  // namespace relevant_parms

}  // namespace lops::utility
