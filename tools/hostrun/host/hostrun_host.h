// The stand-in host as the host program uses it: loaded from the folder it
// was built into, bound by the component's first host call, and checked for
// what is left alive at the end of a run.
#pragma once

#include <string>

#include "morvatine/morvatine_control.h"
#include "morvatine/morvatine_harness.h"

struct HostrunHost {
  const MorvatineHarness *harness = nullptr;
  const MorvatineControl *control = nullptr;
};

// Loads and binds the stand-in; false with a message when it cannot.
bool HostrunLoadHost(HostrunHost *host, std::string *error);
// Empty when the stand-in holds no object, handle, block or pixel buffer;
// else what is left.
std::string HostrunLeftAlive(const HostrunHost &host);
