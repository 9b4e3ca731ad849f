/*
 * Dispatches the command line to one of several modes: each registers itself through a static
 * HostrunRegistrar before main runs, and main matches the first argument against the registered
 * names and hands over the rest.
 */
#include <cstdio>
#include <cstring>

#include "tools/common/version.h"
#include "tools/hostrun/hostrun.h"

namespace {

constexpr int kMaxHostrunModes = 8;
constexpr int kExitArguments = 2;

struct Registry {
  HostrunMode modes[kMaxHostrunModes];
  int count = 0;
};

// Built at the first call, so a registrar in another file finds it ready whatever order the static
// initialisers run in.
Registry &TheRegistry() {
  static Registry registry;
  return registry;
}

void PrintUsage(FILE *to) {
  const Registry &r = TheRegistry();
  for (int i = 0; i < r.count; ++i) r.modes[i].printUsage(to);
  std::fprintf(to, "usage: hostrun --help | --version; hostrun MODE --help shows the usage of that mode\n");
}

bool IsHelp(const char *arg) { return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0; }

}  // namespace

HostrunRegistrar::HostrunRegistrar(const HostrunMode &mode) {
  Registry &r = TheRegistry();
  if (r.count < kMaxHostrunModes) r.modes[r.count++] = mode;
}

int main(int argc, char **argv) {
  const Registry &r = TheRegistry();
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitArguments;
  }
  if (IsHelp(argv[1])) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    PrintToolVersion(stdout, "hostrun");
    return 0;
  }
  for (int i = 0; i < r.count; ++i) {
    if (std::strcmp(argv[1], r.modes[i].name) != 0) continue;
    // Help anywhere after the mode name wins: the mode does not run.
    for (int a = 2; a < argc; ++a)
      if (IsHelp(argv[a])) {
        r.modes[i].printUsage(stdout);
        return 0;
      }
    // The mode's name becomes its argv[0]: "hostrun decompress a b" arrives with argc 3.
    return r.modes[i].run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "hostrun: unknown mode \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return kExitArguments;
}
