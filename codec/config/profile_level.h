// Profile and level: the stream's profile letter, level and constraint flags
// derived from the parameter record, and the coding options bent to what that
// profile and level allow.
#pragma once

#include <cstdint>

#include "jvtlib/params.h"

// One row of the level table. MaxBR and MaxCPB in units of 1000 bits per
// second and 1000 bits; sliceRate 0 = no slice limit; maxDpbMbs is the
// decoder's picture store in macroblocks.
struct JVTLibLevelLimits {
  uint8_t level_idc;
  uint32_t maxMBPS;
  uint32_t maxFS;
  uint32_t maxBR;
  uint32_t maxCPB;
  uint32_t sliceRate;
  uint32_t maxDpbMbs;
};

constexpr int kNumLevels = 16;
constexpr int kLevelIndex1b = 1;
// The levels in order, 1, 1b, 1.1 .. 5.1.
extern const JVTLibLevelLimits kJVTLibLevelLimits[kNumLevels];

// The level's vertical motion-vector limit in whole samples: vertical
// components lie in [-limit, limit - 1/4] (64 for level 1 and 1b, 128 up to
// 2, 256 up to 3, 512 above).
int32_t LevelVerticalMvLimit(int32_t level_idc, int32_t constraint_set3_flag);

// Frames of the decoder's picture store at a level (1b for 11 with
// constraint_set3_flag and for 9; a level_idc that is no row counts as the
// highest row below it) for coded frames of frameMbs macroblocks: at least
// 1, at most 16.
int32_t LevelMaxDpbFrames(uint8_t level_idc, uint8_t constraint_set3_flag, uint32_t frameMbs);

// The level_idc and constraint_set3_flag that the SPS of a profile_idc
// carries for the record's level. The record keeps level 1b as level_idc 11
// with constraint_set3_flag in every profile, so that levels compare in
// table order; a stream spells it so only in the Baseline, Main and
// Extended profiles (66, 77, 88). Every other profile carries level 1b as
// level_idc 9, the High profiles' spelling, and its constraint_set3_flag
// stays 0: in the High profiles the flag would claim an intra-only stream.
constexpr uint8_t kLevelIdc1bInHighProfiles_is9 = 9;
struct SpsLevelSyntax {
  uint8_t level_idc;
  uint8_t constraint_set3_flag;
};
SpsLevelSyntax SpsLevelOfProfile(uint32_t profile_idc, const JVTLibProfileLevel &profileLevel);

// Macroblocks of one coded frame of the record's picture size (two fields of
// whole macroblocks each with field coding).
uint32_t CodedFrameMbs(const jvtLibParams *params);

// Most hierarchy layers the encoder codes: a group of 16 pictures.
constexpr uint8_t kMaxDhbfLayers = 5;

// B-frames between the reference frames of `layers` layers of dyadic
// hierarchical B-frames (1 to kMaxDhbfLayers): all but the group's anchor.
inline uint8_t DhbfBFramesBetweenReferences(uint32_t layers) { return static_cast<uint8_t>((1u << (layers - 1)) - 1); }

// Reference frames that `layers` layers of dyadic hierarchical B-frames keep
// in the sliding window: one per layer and, above two layers, every
// reference picture of a group, since the group's last pictures are coded
// after all of its references and still predict from its anchor. 0 for no
// layers.
int32_t DhbfReferenceFrames(uint32_t layers);

// Frames of the decoder's picture store those layers need so that it
// outputs every picture in display order: their reference frames (one fewer
// with non-reference P pictures in place of the top layer's B-pictures) and,
// with those P pictures, the ones that wait for display, since each is
// coded before the references that precede it. 0 for no layers.
int32_t DhbfPictureStoreFrames(uint32_t layers, bool nonRefP);

// Fills the profile-and-level record (the one inside `params`). The level's
// picture store holds what hierarchical B-frames need (with field coding
// only up to level 4.1, the last that allows fields). Returns 0, or -50 for
// a null argument.
int JVTLibCompDetermineProfileAndLevel(jvtLibParams *params, JVTLibProfileLevel *profileLevel);

// The options that the validation takes away, one bit each, for a caller
// that tells the user which of the options given were dropped.
enum ProfileLevelDrop : uint32_t {
  kDroppedCabac = 1u << 0,             // CABAC outside the Main and High profiles
  kDroppedBframes = 1u << 1,           // B-frames (and their layers) in Baseline
  kDroppedTransform8x8 = 1u << 2,      // the 8x8 transform outside High
  kDroppedScalingMatrices = 1u << 3,   // scaling matrices outside High
  kDroppedDhbfLayers = 1u << 4,        // layers the level's picture store cannot hold
};

// Bends the options to the profile and level; *changed = 1 when an option was
// altered, else 0, and *dropped (when not null) the ProfileLevelDrop bits of
// what was taken away. Hierarchical B-frames whose pictures the level's
// picture store cannot hold lose layers until it can. Returns 0, or -50 for a
// null argument.
int ValidateEncOptionsBasedOnProfileAndLevel(const JVTLibProfileLevel *profileLevel, jvtLibParams *params,
                                             int *changed, uint32_t *dropped = nullptr);

// Whether the encoder codes the record with the faster mode decision: -160
// on a processor with SSE2 (a level not yet detected counts as SSE2, which
// every x86-64 processor has).
bool FasterModeDecision(const jvtLibParams *params);

// The normal mode decision keeps inter macroblocks with -95 to the 8x8
// transform, so a record without the transform would leave it no inter
// candidate. Such a record gets the 8x8 transform and the High profile,
// which has it (profile_idc 100, profile code 'd', none of the constraint
// flags 0 to 2: they would claim a profile without the transform); the
// level stays. It runs after the validation and so wins over a profile
// that cleared the transform. The faster decision does not read -95: its
// records are left as they are. Returns 1 when it switched, else 0.
int SwitchOnTransform8x8ForInter8x8TransformOnly(jvtLibParams *params);

// What the encoder handle makes of the record's profile and level before it
// codes, for a caller that reports it: the level chosen, the options the
// profile and level take away (their ProfileLevelDrop bits in *dropped,
// when not null) and -95's switch to the 8x8 transform. Returns 1 when -95
// switched the transform on, else 0.
int ApplyProfileAndLevel(jvtLibParams *params, uint32_t *dropped);

// The name of a profile_idc the encoder codes ("Baseline", "Main",
// "Extended", "High"), "unknown" for any other.
const char *ProfileIdcName(int profile_idc);

// After a parse: one note in the parse's report for each option of the text
// that the profile or level takes away (as the encoder handle will validate
// the record), for -95 switching the 8x8 transform on, and for the given
// options that the final record leaves without effect (-93 without the 8x8
// transform, -95 with the faster mode decision). Options that presets or
// usages set are not named.
struct ParseContext;
void NoteOptionsTheProfileAndLevelDrop(ParseContext &c);

// The timing words of a source frame's pixel record: its duration and an
// elapsed time in time-scale units, the units per second, and the frame count.
struct JVTLibFrameTiming {
  int32_t duration;
  int32_t elapsedTime;
  int32_t timeScale;
  int32_t frameCount;
};

// Keeps the record's frame rates current. A null timing returns 0 at once; a
// null parameter or rate record returns -8972.
int JVTLibCompSetRateParams(const JVTLibFrameTiming *timing, jvtLibParams *params, FrameRateRecord *rate);
