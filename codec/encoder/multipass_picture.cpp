/*
 * Applies a multipass plan to single pictures: CompressFrame asks it which to leave uncoded, and
 * CompPreparePicture gets the QP and texture scale from it before slices are coded.
 */
#include "codec/encoder/multipass_picture.h"

#include <algorithm>

#include "codec/core/frame.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/encoder/encoder_core.h"

bool CompPreparePictureFromTable(EncoderCore *core, const MultiPassFrameTable *table) {
  // An active rate-control model chooses the QP itself: the plan is for the
  // passes that run without one.
  if (!table || !table->records || core->rateControl.model != kRcModelNone) return false;
  Frame *pic = core->currPic;
  const uint32_t i = pic->pictureId;
  const bool inTable = i < table->nFrames;
  int qp = inTable ? table->records[i].qp : table->nominalQp;
  qp = std::clamp(qp, 0, 51);
  if (table->refLumaSad > 0) {
    const double ratio = RoundTo1024ths(double(pic->textureStats.complexity) / double(table->refLumaSad));
    // Complexity 500 against a reference of 2000 gives 0.25; above the reference the scale stays
    // 1.
    pic->textureStats.scale = float(std::min(ratio, 1.0));
  }
  // The byte is a signed offset, 0xFE being -2; with the plan clamped first, 60 ends as 49, not
  // 51.
  qp = std::clamp(qp + int8_t(pic->encoderByte1), 0, 51);
  core->pictureQp = int8_t(qp);
  if (inTable) table->records[i].qp = uint8_t(qp);
  return true;
}

bool MultipassSkipsPicture(const MultiPassFrameTable *table, const Frame *pic) {
  return table && table->GetSkipEncoding(pic->pictureId) != 0;
}
