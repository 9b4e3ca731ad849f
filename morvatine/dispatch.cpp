/*
 * Serves one host call: finds the routine by its selector in the family tables, checks the
 * arguments, then answers with an injected failure or runs the routine, and logs the outcome
 * either way. The record is published through a thread-local pointer just before the routine runs,
 * so that MorvatineNoteSeen can add values to it without being passed the record.
 */
#include <algorithm>

#include "morvatine/morvatine_internal.h"

// The record of the call a routine is serving on this thread, for the
// values it notes.
static thread_local MorvatineCallRecord *tCurrentCall = nullptr;

void MorvatineNoteSeen(HostWord value) {
  MorvatineCallRecord *record = tCurrentCall;
  // Values beyond the record's room are dropped, and without a current call nothing is noted.
  if (record && record->seenCount < kMorvatineSeenValues) record->seen[record->seenCount++] = value;
}

static const MorvatineRoutine *S_FindRoutine(HostSelector selector) {
  const MorvatineRoutineTable tables[] = {
      MorvatinePixelBufferRoutines(), MorvatinePlatformRoutines(),         MorvatineMemoryRoutines(),
      MorvatineFoundationRoutines(),  MorvatineImageCompressionRoutines(), MorvatineAtomRoutines(),
      MorvatineComponentRoutines(),
  };
  for (const MorvatineRoutineTable &table : tables) {
    for (size_t i = 0; i < table.count; ++i)
      if (table.routines[i].selector == selector) return &table.routines[i];
  }
  return nullptr;
}

HostResult MorvatineServeCall(HostSelector selector, const HostWord *args, size_t count) {
  MorvatineCallRecord record{};
  record.entry = kMorvatineEntry_Dispatcher;
  record.selector = selector;
  record.argCount = static_cast<uint32_t>(count);
  if (args) std::copy_n(args, std::min<size_t>(count, kMorvatineLoggedArgs), record.args);
  const MorvatineRoutine *routine = S_FindRoutine(selector);
  // This answer stands for an unknown selector or bad arguments. Injected failures are asked for
  // after those checks, so a refused call uses none up.
  HostResult result = kMorvatineBadCall;
  if (!routine) {
    record.flags |= kMorvatineCall_UnknownRoutine;
  } else if (count != routine->argCount || (count > 0 && !args)) {
    record.flags |= kMorvatineCall_BadArguments;
  } else if (MorvatineTakeInjectedFailure(selector, &result)) {
    record.flags |= kMorvatineCall_Injected;
    if (routine->writesResultSlot && args[0]) *reinterpret_cast<uint32_t *>(args[0]) = static_cast<uint32_t>(result);
  } else {
    tCurrentCall = &record;
    result = routine->serve(args);
    tCurrentCall = nullptr;
  }
  record.result = result;
  MorvatineLogCall(record);
  return result;
}
