/*
 * Keeps a bounded log of host calls and a list of failures to answer in place of a routine, both
 * in one state under one mutex. MorvatineServeCall asks here for a failure before it runs a
 * routine and hands in its record at the end. Records are kept only while logging is on, and those
 * that meet a full log are just counted. Clearing the log leaves the switch and the failures
 * alone; a reset drops them too.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "morvatine/morvatine_internal.h"

namespace {

struct InjectedFailure {
  HostSelector selector;
  HostResult answer;
  int32_t remaining;  // below 0: every call
  uint32_t skip;      // calls served before the first failure
};

struct CallLogState {
  std::mutex lock;
  bool logging = false;
  std::vector<MorvatineCallRecord> records;
  size_t dropped = 0;
  std::vector<InjectedFailure> failures;
};

CallLogState &State() {
  static CallLogState state;
  return state;
}

}  // namespace

void MorvatineLogCall(const MorvatineCallRecord &record) {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.logging) return;
  if (state.records.size() >= kMorvatineLogCapacity) {
    ++state.dropped;
    return;
  }
  state.records.push_back(record);
}

// Skip 2 with count 1 lets two calls through, fails the third and removes the entry, so the fourth
// is served. Calls let through do not use up the count.
bool MorvatineTakeInjectedFailure(HostSelector selector, HostResult *answer) {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto it = state.failures.begin(); it != state.failures.end(); ++it) {
    if (it->selector != selector) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    *answer = it->answer;
    // A negative count skips the decrement, so the entry stays until it is cleared or replaced.
    // The answer must be copied out before this, as erasing invalidates the iterator.
    if (it->remaining > 0 && --it->remaining == 0) state.failures.erase(it);
    return true;
  }
  return false;
}

void MorvatineCallLogReset() {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.logging = false;
  state.records.clear();
  state.dropped = 0;
  state.failures.clear();
}

void MorvatineSetCallLogging(int on) {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.logging = on != 0;
}

size_t MorvatineCallLogCount() {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.records.size();
}

size_t MorvatineCallLogDropped() {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.dropped;
}

int MorvatineCallLogGet(size_t index, MorvatineCallRecord *out) {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!out || index >= state.records.size()) return 0;
  *out = state.records[index];
  return 1;
}

void MorvatineCallLogClear() {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.records.clear();
  state.dropped = 0;
}

void MorvatineInjectFailure(HostSelector selector, HostResult answer, int32_t count) {
  MorvatineInjectFailureAt(selector, answer, 0, count);
}

void MorvatineInjectFailureAt(HostSelector selector, HostResult answer, uint32_t skip, int32_t count) {
  // A count of 0 changes nothing: an earlier failure for the selector stays in force.
  if (count == 0) return;
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // One entry per selector is kept, since the search stops at the first match and a second would
  // have to wait behind it.
  state.failures.erase(std::remove_if(state.failures.begin(), state.failures.end(),
                                      [&](const InjectedFailure &f) { return f.selector == selector; }),
                       state.failures.end());
  state.failures.push_back({selector, answer, count, skip});
}

void MorvatineClearFailures() {
  CallLogState &state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.failures.clear();
}
