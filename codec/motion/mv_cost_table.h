// Motion-vector cost tables: for one integer motion lambda, the se(v) code
// length of every mvd component -16384..16384 (quarter samples) times lambda,
// so that the fast search prices a candidate with two reads. One table per
// lambda 0..91, built once by the first thread that needs it and shared by
// all slice threads of an encoder.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/inter/inter.h"
#include "codec/syntax/code_length.h"

struct MutexRecord;

constexpr uint32_t kMvCostTableLambdas = 92;  // integer motion lambdas 0..91
constexpr int32_t kMvCostTableHalf = 16384;   // entries -16384..16384

// The slots of one encoder: a table pointer per lambda (its middle entry,
// value 0), null until built, and the lock under which tables are built.
struct MvCostTableSlots {
  std::atomic<const uint32_t *> slot[kMvCostTableLambdas];
  MutexRecord *lock;
};

// All slots null and the lock created: 0, or -108.
int MvCostTableSlots_Init(MvCostTableSlots *slots);
// Frees every built table and the lock. Null or a second call is harmless.
void MvCostTableSlots_Dispose(MvCostTableSlots *slots);

// The table of `lambda` (0..91), built on first use: a slot read without the
// lock, then under the lock read again and built only when still empty, the
// finished table published with release ordering. Returns 0 with *table set,
// -108 when the table cannot be allocated (the slot stays empty and *table
// null; a later call tries again), or -50 for a lambda beyond the slots.
int GetMvCostTable(MvCostTableSlots *slots, uint32_t lambda, const uint32_t **table);

// Test hook: tables built so far in the process.
long MvCostTable_TestHook_TablesBuilt();
