// The frames of one decoder handle or encoder core, all of one picture size.
// A frame is free while neither a consumer hold nor the in-GOP flag is set;
// free frames are collected and reset only when the free list runs empty,
// and the pool grows one frame at a time up to kFramePoolMaxFrames.
#pragma once

#include <cstdint>

struct BlockPool;
struct Frame;
struct HalfPelBufferStore;

constexpr uint32_t kFramePoolMaxFrames = 255;

struct FramePool {
  BlockPool *blockPool;
  // Kept for growing.
  uint32_t width;
  uint32_t height;
  uint32_t structureCode;
  uint32_t arenaCount;
  uint32_t numFreeFrames;
  Frame **freeFrames;  // kFramePoolMaxFrames entries
  Frame **allFrames;   // kFramePoolMaxFrames entries, in creation order
  uint32_t numFrames;
  uint32_t initialNumFrames;
  uint32_t numEmptySlots;  // null slots met while collecting
  // Encoder pools: the derived-data buffers that reset frames hand back for
  // the next reference picture (frame_pixels.h); null for other pools.
  HalfPelBufferStore *halfPelStore;
};

// Creates numFrames frames (at most kFramePoolMaxFrames) with the class byte,
// resets them and puts them all on the free list. 0; FrameNew's error; or 1
// when a list cannot be allocated. On failure the pool is disposed.
int FramePoolInit(FramePool *pool, uint32_t numFrames, uint32_t width, uint32_t height, uint32_t structureCode,
                  uint32_t arenaCount, uint8_t pixTypeClass, BlockPool *blockPool);
// A free frame, or null when all kFramePoolMaxFrames frames are held (or a
// new one cannot be created). The frame stays free for the pool until the
// caller sets a hold.
Frame *FramePoolGetFreeFrame(FramePool *pool, uint8_t pixTypeClass);
// Disposes every frame and both lists; safe on a zero-filled pool.
void FramePoolDispose(FramePool *pool);
uint32_t FramePoolSpareCapacity(const FramePool *pool);
