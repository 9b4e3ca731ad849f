// Creation of the compressor's encoder (and the alpha channel's) from the
// instance's settings and usage preset, on the first frame of a session or
// at the beginning of a pass.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "component/usage_setters.h"

// 0, or the first failing status of the usage setter, the encoder creation
// or the header writer. An encoder created before a later failure stays in
// the instance and goes at close.
int32_t InitEncoder(JVTCompGlob *glob);

void GetMachineDescriptor(MachineDescriptor *machine);
int32_t ComputePerformanceClass(const MachineDescriptor *machine);
// profile_idc of the instance's profile (1, 2, 4, 8), or 0 to keep the
// library's default.
uint8_t ProfileIdcOfProfile(int32_t profile);
