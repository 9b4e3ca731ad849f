// Stand-in for the named mutexes of the host binding: one process-wide lock
// per name, shared by every caller in the process that opens the same name.
// A lock has an owner, as the mutex it stands in for does, but is not
// recursive.
#pragma once

struct PlatformNamedMutex;

// Null when the name is empty or too long, or when the table of names is full.
PlatformNamedMutex *PlatformNamedMutexOpen(const char *name);
void PlatformNamedMutexWait(PlatformNamedMutex *mutex);
void PlatformNamedMutexRelease(PlatformNamedMutex *mutex);
// Drops this caller's use of the name; the lock must not be held.
void PlatformNamedMutexClose(PlatformNamedMutex *mutex);
