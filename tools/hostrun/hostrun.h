// The host program's modes. Each mode file defines a HostrunMode and
// registers it with a static HostrunRegistrar; main picks the mode named by
// the first argument and hands it the remaining arguments.
#pragma once

#include <cstdio>

struct HostrunMode {
  const char *name;  // the first argument that selects the mode
  // The mode's usage: "usage: hostrun NAME ..." and lines on what the
  // arguments hold and what the exit statuses mean.
  void (*printUsage)(FILE *to);
  // argv[0] is the mode's name; 0 on success, non-zero after a message on
  // stderr on any failure.
  int (*run)(int argc, char **argv);
};

// Registration at static-initialisation time; at most kMaxHostrunModes.
struct HostrunRegistrar {
  explicit HostrunRegistrar(const HostrunMode &mode);
};
