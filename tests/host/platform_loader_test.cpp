// The platform layer's module services on the built stand-in host library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/file_version.h"
#include "platform/module_loader.h"
#include "platform/named_mutex.h"

namespace {

const std::string kFolder = MORVATINE_KVX_DIR;
const std::string kPath = kFolder + "/Morvatine.kvx";

// A refused path and a failed load look the same to the caller: both give a null module.
TEST(PlatformModules, OnlyAbsolutePathsAreLoaded) {
  // A bare name would go through the system's library search and a "./" name depends on the
  // working directory, so neither may decide what is loaded.
  EXPECT_EQ(PlatformLoadLibrary("Morvatine.kvx"), nullptr);
  EXPECT_EQ(PlatformLoadLibrary("./Morvatine.kvx"), nullptr);
  EXPECT_EQ(PlatformLoadLibrary(""), nullptr);
  EXPECT_EQ(PlatformLoadLibrary(nullptr), nullptr);
  EXPECT_EQ(PlatformLoadLibrary((kFolder + "/absent.kvx").c_str()), nullptr);
}

TEST(PlatformModules, ALoadedLibraryIsFoundByNameAndReportsItsVersion) {
  char buffer[4096];
  // Both start at 1 so that the zeros checked below prove that a failed read clears its outputs.
  uint32_t ms = 1, ls = 1;
  EXPECT_FALSE(PlatformReadFileVersion(kPath.c_str(), &ms, &ls)) << "a version read loads nothing";
  EXPECT_EQ(ms, 0u);
  EXPECT_EQ(ls, 0u);
  // This relies on nothing else in the test process having loaded the library before this test.
  EXPECT_EQ(PlatformLoadedModulePath("Morvatine.kvx", buffer, sizeof buffer), 0u);

  PlatformModule module = PlatformLoadLibrary(kPath.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(PlatformFindSymbol(module, "theMorvatineDispatcher"), nullptr);
  EXPECT_EQ(PlatformFindSymbol(module, "MorvatineServeCall"), nullptr) << "only the entries are exported";
  EXPECT_EQ(PlatformModuleFileName(module, buffer, sizeof buffer), kPath.size());
  EXPECT_EQ(std::string(buffer), kPath);
  // A capacity equal to the path length leaves no byte for the terminator, and the answer is then
  // 0 rather than a shortened path.
  EXPECT_EQ(PlatformModuleFileName(module, buffer, kPath.size()), 0u) << "does not fit";
  EXPECT_EQ(PlatformLoadedModulePath("Morvatine.kvx", buffer, sizeof buffer), kPath.size());
  EXPECT_EQ(std::string(buffer), kPath);
  EXPECT_EQ(PlatformLoadedModulePath("vatine.kvx", buffer, sizeof buffer), 0u) << "the whole file name";
  EXPECT_TRUE(PlatformReadFileVersion(kPath.c_str(), &ms, &ls));
  // Each word packs two 16-bit numbers, high half first: 7 and 0 here, 2 and 0 in the next, so
  // 7.0.2.0.
  EXPECT_EQ(ms, 0x00070000u);
  EXPECT_EQ(ls, 0x00020000u);
  PlatformFreeLibrary(module);
}

TEST(PlatformModules, FoldersAndTheSystemFolder) {
  EXPECT_TRUE(PlatformFolderExists(kFolder.c_str()));
  EXPECT_FALSE(PlatformFolderExists(kPath.c_str())) << "a file is not a folder";
  EXPECT_FALSE(PlatformFolderExists(""));
  char buffer[64];
  // The nine characters need ten bytes with the terminator, so the capacity of 9 below fails by
  // one.
  EXPECT_EQ(PlatformSystemFolder(buffer, sizeof buffer), 9u);
  EXPECT_STREQ(buffer, "/usr/lib/");
  EXPECT_EQ(PlatformSystemFolder(buffer, 9), 0u);
}

TEST(PlatformNamedMutex, OneLockPerName) {
  PlatformNamedMutex *a = PlatformNamedMutexOpen("KOVAInitTermMutexTest");
  PlatformNamedMutex *b = PlatformNamedMutexOpen("KOVAInitTermMutexTest");
  PlatformNamedMutex *c = PlatformNamedMutexOpen("another");
  ASSERT_NE(a, nullptr);
  // Opening a name again yields the same object, which is why the wait through a can be released
  // through b.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(PlatformNamedMutexOpen(""), nullptr);
  EXPECT_EQ(PlatformNamedMutexOpen(std::string(200, 'x').c_str()), nullptr);
  PlatformNamedMutexWait(a);
  PlatformNamedMutexRelease(b);
  // Here a and b are one pointer, closed twice: one close for each open.
  for (PlatformNamedMutex *m : {a, b, c}) PlatformNamedMutexClose(m);
}

}  // namespace
