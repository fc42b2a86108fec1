// The libFuzzer driver: one program for every target, the target named by
// the environment variable VXO_FUZZ_TARGET (scripts/fuzz.sh sets it).

#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"

namespace {
const fuzz::Target* target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("VXO_FUZZ_TARGET");
  target = name ? fuzz::FindTarget(name) : nullptr;
  if (!target) {
    std::fprintf(stderr, "VXO_FUZZ_TARGET must name one of:");
    for (const fuzz::Target& t : fuzz::AllTargets()) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  target->run(data, size);
  return 0;
}
