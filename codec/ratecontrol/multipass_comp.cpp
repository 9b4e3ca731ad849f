#include "codec/ratecontrol/multipass_comp.h"

int32_t MultiPassComp::IsNotInitialPass(const MultiPassComp *mpc) {
  if (!mpc) return -1;
  return mpc->passType == kJVTLibPassType_MultiPass_InitialPass ? 0 : 1;
}
