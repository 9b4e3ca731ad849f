#include <cstdio>
#include <cstring>

#include "tools/hostrun/hostrun.h"

namespace {

constexpr int kMaxHostrunModes = 8;

struct Registry {
  HostrunMode modes[kMaxHostrunModes];
  int count = 0;
};

Registry &TheRegistry() {
  static Registry registry;
  return registry;
}

void PrintUsage() {
  const Registry &r = TheRegistry();
  std::fprintf(stderr, "usage:\n");
  for (int i = 0; i < r.count; ++i) std::fprintf(stderr, "  hostrun %s %s\n", r.modes[i].name, r.modes[i].usage);
}

}  // namespace

HostrunRegistrar::HostrunRegistrar(const HostrunMode &mode) {
  Registry &r = TheRegistry();
  if (r.count < kMaxHostrunModes) r.modes[r.count++] = mode;
}

int main(int argc, char **argv) {
  const Registry &r = TheRegistry();
  if (argc < 2) {
    PrintUsage();
    return 2;
  }
  for (int i = 0; i < r.count; ++i)
    if (std::strcmp(argv[1], r.modes[i].name) == 0) return r.modes[i].run(argc - 1, argv + 1);
  std::fprintf(stderr, "hostrun: unknown mode \"%s\"\n", argv[1]);
  PrintUsage();
  return 2;
}
