// The pictures of a multipass pass: the QP the controller planned for each
// frame, and the frames the pass keeps from the pass before.
#pragma once

#include "codec/encoder/picture_driver.h"

struct EncoderCore;
struct Frame;

// With a plan for the pass (a table with records), sets the picture QP from
// the frame's entry (the table's nominal QP for a frame beyond it) plus the
// precompressor's per-picture offset, writes it back into the entry, and
// returns true; false without a plan or with an active rate-control model.
bool CompPreparePictureFromTable(EncoderCore *core, const MultiPassFrameTable *table);
// True when the plan keeps this frame's result of the pass before.
bool MultipassSkipsPicture(const MultiPassFrameTable *table, const Frame *pic);
