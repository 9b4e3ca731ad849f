/*
 * Shares locks by name through a fixed table: opening finds or claims an entry and counts its
 * users, and closing lowers the count. An entry with no users can be claimed for another name.
 * Waiting takes only the entry's own lock, so a blocked caller does not hold up opens.
 */
#include "platform/named_mutex.h"

#include <cstring>
#include <mutex>

namespace {
constexpr int kMaxNames = 16;
constexpr size_t kMaxNameLength = 63;
}  // namespace

struct PlatformNamedMutex {
  char name[kMaxNameLength + 1];
  int users;  // guarded by gTableLock
  std::mutex lock;
};

static std::mutex gTableLock;
static PlatformNamedMutex gNames[kMaxNames];

PlatformNamedMutex *PlatformNamedMutexOpen(const char *name) {
  if (!name || !*name || std::strlen(name) > kMaxNameLength) return nullptr;
  std::lock_guard<std::mutex> guard(gTableLock);
  PlatformNamedMutex *free = nullptr;
  for (PlatformNamedMutex &entry : gNames) {
    if (entry.users > 0 && std::strcmp(entry.name, name) == 0) {
      ++entry.users;
      return &entry;
    }
    if (entry.users == 0 && !free) free = &entry;
  }
  if (!free) return nullptr;
  // Fits because longer names were refused above.
  std::strcpy(free->name, name);
  free->users = 1;
  return free;
}

void PlatformNamedMutexWait(PlatformNamedMutex *mutex) {
  if (mutex) mutex->lock.lock();
}

void PlatformNamedMutexRelease(PlatformNamedMutex *mutex) {
  if (mutex) mutex->lock.unlock();
}

void PlatformNamedMutexClose(PlatformNamedMutex *mutex) {
  if (!mutex) return;
  std::lock_guard<std::mutex> guard(gTableLock);
  if (mutex->users > 0) --mutex->users;
}
