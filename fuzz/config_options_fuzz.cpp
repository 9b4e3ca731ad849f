// The option parser on arbitrary option texts: the input is split at blanks
// (and NUL bytes) into arguments and parsed in the library and standalone
// forms; then profile and level selection runs on every accepted record.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/config/profile_level.h"
#include "fuzz/fuzz_words.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<std::string> words = SplitFuzzWords(data, size, 200);
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());

  for (int form = 0; form < 2; form++) {
    jvtLibParams p;
    std::memset(&p, 0, sizeof p);
    JVTLibCompSetDefaultParams(&p);
    JVTLibCompParseReport report;
    int status = JVTLibCompParseArgsWithReport(form, form, form, static_cast<int>(argv.size()), argv.data(), &p,
                                               &report);
    if (status != 0) continue;
    if (p.width <= 0 || p.height <= 0 || (p.width & 1) || (p.height & 1) || p.qp > 51 || p.slices < 1)
      __builtin_trap();
    JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel);
    int changed = 0;
    ValidateEncOptionsBasedOnProfileAndLevel(&p.profileLevel, &p, &changed);
    char text[256];
    JVTLibCompFormatUsage(&p, text, sizeof text);
  }
  return 0;
}
