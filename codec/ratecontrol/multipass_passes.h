// The multipass side of the encoder handle's pass operations. The handle
// keeps the working options record and a saved copy; around these calls it
// rebuilds its encoder core and precompressor:
//   begin pass:    profile and level again; MultipassBeginPassOptions;
//                  dispose precompressor and core; create the core again
//                  (it takes cpbPtr and dpbPtr); MultipassBeginPassModels;
//                  create the precompressor again.
//   between pass:  clear the precompressor window and recycle the core's
//                  frames; MultipassBetweenPass.
#pragma once

#include <cstdint>

#include "codec/ratecontrol/multipass_comp.h"

struct jvtLibParams;

// Pass type 1 saves the options into *saved and switches to the fast ones;
// types 10, 11 and 12 let the core code frames again, 11 also makes the
// stream fit the buffer (margin 5 % of the buffer).
int MultipassBeginPassOptions(MultiPassComp *mpc, jvtLibParams *params, jvtLibParams *saved, uint32_t passType);
// Type 20 needs the decode-time model (-8972 without one) and switches it to
// its control mode; then the controller's own begin-pass.
int MultipassBeginPassModels(MultiPassComp *mpc, uint32_t passType);

// Evaluates the pass that ended, raises the level when the stream needs a
// higher one (another pass of type 11 when that changes the options), and
// sets the options of the next pass. *passType receives the next type.
int MultipassBetweenPass(MultiPassComp *mpc, jvtLibParams *params, const jvtLibParams *saved, uint32_t *passType);

// 0 without a controller.
uint8_t MultipassGetPassType(const MultiPassComp *mpc);
// Ends the passes; -1 without a controller.
int MultipassEndPasses(MultiPassComp *mpc);
// -50 for a null record; the record's valid word is set.
int MultipassGetProgressStatus(const MultiPassComp *mpc, JVTLibCompProgressStatus *status);
