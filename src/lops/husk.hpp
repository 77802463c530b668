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
