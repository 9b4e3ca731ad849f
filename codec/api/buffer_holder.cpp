/*
 * Brings a sample record to its empty state, either by overwriting the fields or by first freeing
 * the blocks it owns.
 */
#include "jvtlib/decoder.h"

#include "codec/core/memory.h"

// Frees nothing, so a record that still owns blocks must go through BufferHolderFree first.
void BufferHolderInit(BufferHolder *holder) {
  if (!holder) return;
  holder->numSamples = 0;
  holder->data[0] = holder->data[1] = nullptr;
  holder->size[0] = holder->size[1] = 0;
  // Capacities go with the owned blocks: a record without blocks has none.
  holder->capacity[0] = holder->capacity[1] = 0;
  holder->ownedBuffers[0] = holder->ownedBuffers[1] = nullptr;
  holder->ownsBuffers = 0;
  holder->flag = 0;
}

void BufferHolderFree(BufferHolder *holder) {
  if (!holder || !holder->ownsBuffers) return;
  for (int i = 0; i < 2; i++) {
    JvtFree(holder->ownedBuffers[i]);
    holder->ownedBuffers[i] = nullptr;
    holder->capacity[i] = 0;
  }
  holder->data[0] = holder->data[1] = nullptr;
  holder->size[0] = holder->size[1] = 0;
  holder->numSamples = 0;
  holder->ownsBuffers = 0;
}
