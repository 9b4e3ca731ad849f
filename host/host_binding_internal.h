// What the binding's own files share.
#pragma once

#include "host/host_loader.h"

// The services in use: the platform layer's, or a test's fake.
const HostLoaderOps &HostBindingLoader();
