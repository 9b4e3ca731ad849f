/*
 * Hands out reusable picture frames from two lists: allFrames owns everything created, freeFrames
 * is a stack of frames ready to use. FramePoolInit fills both; FramePoolGetFreeFrame pops the
 * stack, refills it by scanning allFrames for frames no longer held, and creates a frame when the
 * scan finds none. Ending a hold pushes nothing back; a later scan reads the hold fields instead.
 * FramePoolDispose walks allFrames, so frames still in use are destroyed too.
 */
#include "codec/core/frame_pool.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_pixels.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"

// Creates one frame with the pool's parameters and the class byte.
static int S_NewPoolFrame(FramePool *pool, uint8_t pixTypeClass, Frame **out) {
  int status = FrameNew(out, pool->width, pool->height, pool->structureCode, pool->arenaCount, pool->blockPool);
  if (status == kNoErr) {
    FrameSetPixTypeClass(*out, pixTypeClass);
    // The planes keep a plain pointer to the pool's store, so the store has to outlive the frames.
    if (!(*out)->isPlaceholder && (*out)->pixels.halfPelPlanes)
      (*out)->pixels.halfPelPlanes->bufferStore = pool->halfPelStore;
  }
  return status;
}

int FramePoolInit(FramePool *pool, uint32_t numFrames, uint32_t width, uint32_t height, uint32_t structureCode,
                  uint32_t arenaCount, uint8_t pixTypeClass, BlockPool *blockPool) {
  if (!pool) return kParamErr;
  // Earlier contents are overwritten without being freed, so a pool in use has to be disposed
  // first. Zeroing also lets the failure paths below call FramePoolDispose at any stage.
  std::memset(pool, 0, sizeof(*pool));
  pool->blockPool = blockPool;
  pool->width = width;
  pool->height = height;
  pool->structureCode = structureCode;
  pool->arenaCount = arenaCount;
  if (numFrames > kFramePoolMaxFrames) numFrames = kFramePoolMaxFrames;
  pool->initialNumFrames = numFrames;
  // Both lists get their full capacity now, so growing later never moves them.
  pool->freeFrames = static_cast<Frame **>(JvtCalloc(kFramePoolMaxFrames, sizeof(Frame *)));
  pool->allFrames = static_cast<Frame **>(JvtCalloc(kFramePoolMaxFrames, sizeof(Frame *)));
  if (structureCode == kStructure_Encoder) pool->halfPelStore = HalfPelBufferStore_New(kFramePoolMaxFrames);
  if (!pool->freeFrames || !pool->allFrames || (structureCode == kStructure_Encoder && !pool->halfPelStore)) {
    DebugFprintf(stderr, "{FramePoolInit} ERROR: frame lists not allocated, will bail ...\n");
    FramePoolDispose(pool);
    return 1;
  }
  for (uint32_t i = 0; i < numFrames; i++) {
    Frame *frame = nullptr;
    int status = S_NewPoolFrame(pool, pixTypeClass, &frame);
    if (status != kNoErr) {
      FramePoolDispose(pool);
      return status;
    }
    // Counted as it is stored, so a failure at a later frame disposes the ones made so far.
    pool->allFrames[pool->numFrames++] = frame;
  }
  for (uint32_t i = 0; i < pool->numFrames; i++) {
    FrameReset(pool->allFrames[i]);
    pool->freeFrames[pool->numFreeFrames++] = pool->allFrames[i];
  }
  return kNoErr;
}

Frame *FramePoolGetFreeFrame(FramePool *pool, uint8_t pixTypeClass) {
  if (!pool || !pool->freeFrames || !pool->allFrames) return nullptr;
  // Derived data of the frames that buffer management has let go goes back
  // to the store now rather than when the free list next runs empty, so
  // that no more sets exist than pictures referenced at once.
  if (pool->halfPelStore) {
    for (uint32_t i = 0; i < pool->numFrames; i++) {
      Frame *frame = pool->allFrames[i];
      if (frame && frame->consumerHold == 0 && frame->inGop == 0 && !frame->isPlaceholder)
        HalfPelPlanes_ReturnBuffers(frame->pixels.halfPelPlanes);
    }
  }
  if (pool->numFreeFrames == 0) {
    for (uint32_t i = 0; i < pool->numFrames && pool->numFreeFrames < pool->numFrames; i++) {
      Frame *frame = pool->allFrames[i];
      if (!frame) {
        pool->numEmptySlots++;
        continue;
      }
      // A frame handed out but not yet held also passes this test, so the caller has to set its
      // hold before asking again or may get the same frame twice.
      if (frame->consumerHold == 0 && frame->inGop == 0) {
        FrameReset(frame);
        pool->freeFrames[pool->numFreeFrames++] = frame;
      }
    }
  }
  if (pool->numFreeFrames == 0) {
    if (pool->numFrames >= kFramePoolMaxFrames) {
      DebugFprintf(stderr, "{FramePoolGetFreeFrame} ERROR: numFrames >= %u, will bail ...\n", kFramePoolMaxFrames);
      return nullptr;
    }
    Frame *frame = nullptr;
    if (S_NewPoolFrame(pool, pixTypeClass, &frame) != kNoErr) return nullptr;
    FrameReset(frame);
    pool->allFrames[pool->numFrames++] = frame;
    pool->freeFrames[pool->numFreeFrames++] = frame;
  }
  // Last in, first out: after an Init with 3 frames the first call returns allFrames[2].
  Frame *frame = pool->freeFrames[--pool->numFreeFrames];
  pool->freeFrames[pool->numFreeFrames] = nullptr;
  frame->pixels.yOrigin = frame->pixels.yOriginOwn;
  frame->pixels.uvOrigin = frame->pixels.uvOriginOwn;
  return frame;
}

void FramePoolDispose(FramePool *pool) {
  if (!pool) return;
  if (pool->allFrames) {
    // Frames go before the store, because their half-pel planes point to it.
    for (uint32_t i = 0; i < pool->numFrames; i++) FrameDispose(pool->allFrames[i]);
  }
  JvtFree(pool->allFrames);
  JvtFree(pool->freeFrames);
  HalfPelBufferStore_Dispose(pool->halfPelStore);
  pool->halfPelStore = nullptr;
  pool->allFrames = nullptr;
  pool->freeFrames = nullptr;
  pool->numFrames = 0;
  pool->numFreeFrames = 0;
}

// Counts frames that can still be created, not idle ones: with 17 created it gives 238.
uint32_t FramePoolSpareCapacity(const FramePool *pool) { return kFramePoolMaxFrames - pool->numFrames; }
