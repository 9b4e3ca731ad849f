// A fake operating system and host library for the binding's tests: the
// loader, symbols, file version, registry and folders are plain data that a
// test sets, and every call into them is counted or recorded.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host_loader.h"
#include "host/host_abi.h"

struct FakeDispatch {
  HostSelector selector;
  std::vector<HostWord> args;
};

struct FakeHost {
  std::mutex lock;
  // The library: where it is, whether it can be loaded, which entries it lacks.
  std::string libraryPath;
  bool libraryPresent;
  bool lacks[3];  // with storage, call component, dispatcher
  uint32_t versionMs, versionLs;
  bool hidesFileName;  // the module's file name cannot be had
  // What the process already holds under the library's name ("" for none).
  std::string loadedInProcess;
  std::map<std::string, std::string> registry;  // values of the host's key
  std::set<std::string> folders;                // existing folders, without the trailing '/'
  std::string systemFolder;
  std::string libraryFolder;  // the fixed folder the binding loads from
  // Answers of the fake host routines.
  HostResult isInitializedAnswer;
  HostResult initializeAnswer;
  // What happened.
  std::vector<std::string> loadAttempts;
  std::vector<std::string> lookups;
  int loads, frees, versionReads;
  std::vector<FakeDispatch> dispatches;
  int withStorageCalls, callComponentCalls;

  // The library in /fake/host, found through RZSysDir, at version 7.0.2.0,
  // with all three entries; nothing else in the registry or the process.
  void Reset();
  int DispatchCount(HostSelector selector);
};

extern FakeHost gFake;
extern const HostLoaderOps kFakeLoader;

// What the fake dispatcher answers a routine it has no special answer for.
constexpr HostResult FakeAnswer(HostSelector selector) { return 0x100000000ull | selector; }
