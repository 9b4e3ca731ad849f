// The parameter-set store: SPS and PPS records by id, in order of arrival.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"

// Keeps SPS and PPS records in the store's two arrays, which are searched linearly by id. The
// decode functions for whole sets parse into a local record, then overwrite the slot with the same
// id or append a new one. An SPS must be stored before a PPS that refers to it, because the PPS is
// checked against the store.
int FindSPS_ByID(ParamSetStore *store, int32_t id, SeqParamSet **spsOut) {
  if (store->numSPS < 1) return kErrBadStream;
  const int32_t n = store->numSPS < kMaxNumSPS_is32 ? store->numSPS : kMaxNumSPS_is32;
  for (int32_t i = 0; i < n; ++i) {
    if (store->sps[i].seq_parameter_set_id == id) {
      *spsOut = &store->sps[i];
      break;
    }
  }
  return *spsOut ? kNoErr : kErrBadStream;
}

int FindPPS_ByID(ParamSetStore *store, int32_t id, PicParamSet **ppsOut) {
  if (store->numPPS < 1) return kErrBadStream;
  const int32_t n = store->numPPS < kMaxNumPPS_is256 ? store->numPPS : kMaxNumPPS_is256;
  for (int32_t i = 0; i < n; ++i) {
    if (store->pps[i].pic_parameter_set_id == id) {
      *ppsOut = &store->pps[i];
      break;
    }
  }
  // Success is judged by the pointer alone, so a non-null value passed in would turn a miss into a
  // hit.
  return *ppsOut ? kNoErr : kErrBadStream;
}

int DecodeSeqParamSet(const uint8_t *data, uint32_t size, ParamSetStore *store, int32_t *done) {
  // An empty unit counts as done and leaves the store unchanged.
  if (!data || size == 0) {
    if (done) *done = 1;
    return kNoErr;
  }
  Bitstream bs;
  Bitstream::Init(data, size, &bs);
  SeqParamSet sps;
  int err = PullParamSetSPS(&bs, &sps);
  if (err != kNoErr) {
    if (done) *done = 1;
    return err;
  }
  SeqParamSet *slot = nullptr;
  // The result is ignored because a miss is normal here: slot stays null and marks a new id.
  FindSPS_ByID(store, sps.seq_parameter_set_id, &slot);
  if (!slot) {
    if (store->numSPS >= kMaxNumSPS_is32) return kParamErr;
    slot = &store->sps[store->numSPS++];
  }
  *slot = sps;
  if (done) *done = 1;
  return kNoErr;
}

int DecodePicParamSet(const uint8_t *data, uint32_t size, ParamSetStore *store, int32_t *done) {
  if (!data || size == 0) {
    if (done) *done = 1;
    return kNoErr;
  }
  Bitstream bs;
  Bitstream::Init(data, size, &bs);
  PicParamSet pps;
  int err = PullParamSetPPS(&bs, store, &pps);
  if (err != kNoErr) {
    if (done) *done = 1;
    return err;
  }
  PicParamSet *slot = nullptr;
  FindPPS_ByID(store, pps.pic_parameter_set_id, &slot);
  if (!slot) {
    if (store->numPPS >= kMaxNumPPS_is256) return kParamErr;
    // With numPPS at 2, the new record goes into pps[2] and the count becomes 3.
    slot = &store->pps[store->numPPS++];
  }
  *slot = pps;
  if (done) *done = 1;
  return kNoErr;
}

int DecodeSeqParamSetExtension(const uint8_t *data, uint32_t size, ParamSetStore *store) {
  // Unlike the two functions above, empty input is an error here.
  if (!data || size == 0) return kErrBadInput;
  Bitstream bs;
  Bitstream::Init(data, size, &bs);
  if (PullParamSetSPSExtension(&bs, store) != kNoErr) {
    DebugFprintf(stderr,
                 "{DecodeSeqParamSetExtension} ERROR: returned err from PullParamSetSPSExtension(), will bail ... \n");
    return kErrBadInput;
  }
  return kNoErr;
}
