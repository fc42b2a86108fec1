/*
 * Joins the four target groups into one list and looks targets up by name; FindTarget builds that
 * list once and returns pointers into it.
 */
#include "FuzzTargets.h"

namespace fuzz {

std::vector<Target> AllTargets() {
  std::vector<Target> all;
  for (const auto* group : {&DeviceTargets(), &DecoderTargets(), &FileTargets(), &SimTargets()})
    all.insert(all.end(), group->begin(), group->end());
  return all;
}

const Target* FindTarget(const std::string& name) {
  static const std::vector<Target> all = AllTargets();
  for (const Target& t : all)
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace fuzz
