// The macroblock records of the encoder's slice loop: one rolling row of
// MbInfo records (one per macroblock column, plus one slot that holds the
// upper-left neighbour), reset at the start of a slice and for each
// candidate of the mode decision, and the store of a finished macroblock
// into the row and into the picture's motion field.
//
// A reset record reads, to the entropy writers, as a macroblock with no
// coefficients, no intra modes (every mode byte kIntraModeUnavailable), no
// stored motion and an unset CABACSEInfo.
//
// Context stage: what the decisions work on, the macroblock records and
// the slice context; above the writers, below the decisions.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct PicMotionField;

// Resets count consecutive records, CABACSEInfo included.
void ResetMBContextArray(int32_t count, MbInfo *records);

// The same without the CABACSEInfo; -1 when records is null or count is
// negative, else 0.
int32_t ResetMBContextArray_CAVLC(int32_t count, MbInfo *records);

// Clears a candidate's record before the mode decision tries it; with
// withCabac also its CABACSEInfo, whose motion pointer then follows the
// record's.
void ResetMbCandidate(uint32_t withCabac, MbInfo *record);

// Stores the finished current macroblock of mbCtx: the row's record at mbx
// moves to the upper-left slot (row[PicWidthInMbs]) when the macroblock has
// an upper neighbour in the slice, the current record goes into the row at
// mbx, and its partitions go into the current picture's motion field from
// arena arenaIndex (an intra macroblock gets the field's shared intra entry
// of its field mode). The row record's motion pointer (and with CABAC its
// CABACSEInfo's) points at the stored copy. Returns 0, or kMemFullErr when
// the arena has no room (the row record then has no motion).
int32_t StoreMbInfo(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex);
int32_t StoreMbInfo_SSE2(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex);
// StoreMbInfo_SSE2 that leaves the row record's CABACSEInfo motion pointer as
// the copied record had it.
int32_t StoreMbInfoKeepCabacMotion_SSE2(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex);
// The store into a row of macroblock pairs: the record goes to slot
// CurrMbAddr mod (2 x PicWidthInMbs), no upper-left slot is kept.
int32_t StoreMbInfoPairRow(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex);
// The motion step of StoreMbInfo alone: the stored partitions (the shared
// intra entry for an intra macroblock), or null.
MbPartEntry *StoreMbMotionOnly(MacroBlockCtx *mbCtx, uint32_t arenaIndex);

// The SSE2 form of PicMotionFieldStoreMbForEncoder, with its arguments
// and its result.
MbPartEntry *StoreMbMotion_SSE2(PicMotionField *motionField, uint32_t CurrMbAddr, uint32_t mbx, uint32_t mby,
                                uint32_t arenaIndex, const MbPartEntry *partitions, uint32_t count,
                                const MbPartEntry **grid, uint8_t fieldByte);
