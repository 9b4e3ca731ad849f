// The parse's notes on the options that the profile and level take away.
#include "codec/config/option_table.h"
#include "codec/config/profile_level.h"

// The results are string literals, so they need no freeing, outlive the call and are never null
// for the %s in the notes.
const char *ProfileIdcName(int profile_idc) {
  switch (profile_idc) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    default: return "unknown";
  }
}

// Runs the profile and level rules on a copy of the record and reports the differences, so the
// parsed record itself stays unaltered. The notes print the given value from the record and the
// outcome from the copy v.
void NoteOptionsTheProfileAndLevelDrop(ParseContext &c) {
  const jvtLibParams &given = *c.p;
  jvtLibParams v = given;
  uint32_t dropped = 0;
  const bool switched = ApplyProfileAndLevel(&v, &dropped) != 0;
  const bool inter8x8Only = c.given[kOpt_inter8x8TransformOnly] && given.inter8x8TransformOnly;
  // Taken from the given record because the switch for -95 can already have turned the copy's
  // profile into High.
  const char *profile = ProfileIdcName(given.profile_idc);
  const uint8_t level = v.profileLevel.level_idc;
  // The drop bit can be set although the transform ends up on: validation clears it and -95 then
  // switches it back. In that case the notes on -95 below tell the outcome instead.
  if ((dropped & kDroppedTransform8x8) && c.given[kOpt_transform_8x8_mode_flag] && !switched)
    c.Note("-152 %d (8x8 transform) is dropped: the %s profile has no 8x8 transform; -153 100 selects High\n",
           given.transform_8x8_mode_flag, profile);
  if ((dropped & kDroppedScalingMatrices) && c.given[kOpt_seq_scaling_matrix_present_flag])
    c.Note("-156 %d (scaling matrices) is dropped: the %s profile has no scaling matrices; -153 100 selects High\n",
           given.seq_scaling_matrix_present_flag, profile);
  if ((dropped & kDroppedCabac) && c.given[kOpt_cabac])
    c.Note("-37 %d (CABAC) is dropped: the %s profile has no CABAC, the stream is CAVLC; -153 77 selects Main\n",
           given.cabac, profile);
  if (dropped & kDroppedBframes) {
    // The layers set the B-frames when both are given.
    if (c.given[kOpt_dhbfLayers] && given.dhbfLayers > 0)
      c.Note("-118 %d (hierarchical B layers) is dropped: the %s profile has no B pictures; -153 77 selects Main\n",
             given.dhbfLayers, profile);
    else if (c.given[kOpt_numBframes] && given.numBframes > 0)
      c.Note("-06 %d (B pictures between reference pictures) is dropped: the %s profile has no B pictures; -153 77 "
             "selects Main\n",
             given.numBframes, profile);
  }
  // v.dhbfLayers is the count left after lowering. The level is read from the copy, where it has
  // been chosen by now, and is printed in tenths: 31 gives 3.1.
  if ((dropped & kDroppedDhbfLayers) && c.given[kOpt_dhbfLayers])
    c.Note("-118 %d (hierarchical B layers) is lowered to %d: the picture store of level %d.%d holds %d frames of "
           "this size, too few for %d layers\n",
           given.dhbfLayers, v.dhbfLayers, level / 10, level % 10,
           LevelMaxDpbFrames(level, v.profileLevel.constraint_set3_flag, CodedFrameMbs(&v)), given.dhbfLayers);
  // The mode decision passes over these without the 8x8 transform.
  if (!v.transform_8x8_mode_flag && c.given[kOpt_intra8x8Only] && given.intra8x8Only)
    c.Note("-93 (intra 8x8 only) has no effect without the 8x8 transform: there is no Intra 8x8 prediction; "
           "-153 100 -152 1 gives it\n");
  // A record already at profile 100 only gains the transform, so its note leaves the profile out.
  // The note on the faster decision is reached only when nothing was switched.
  if (inter8x8Only && switched && given.profile_idc == 100)
    c.Note("-95 (8x8 transform only for inter macroblocks) switches the 8x8 transform on (-152 1): inter "
           "macroblocks have no other transform\n");
  else if (inter8x8Only && switched)
    c.Note("-95 (8x8 transform only for inter macroblocks) switches the 8x8 transform on and the profile from %s "
           "to High (-153 100 -152 1): inter macroblocks have no other transform\n",
           profile);
  else if (inter8x8Only && FasterModeDecision(&v))
    c.Note("-95 (8x8 transform only for inter macroblocks) has no effect with -160: only the normal mode decision "
           "keeps inter macroblocks to the 8x8 transform\n");
}
