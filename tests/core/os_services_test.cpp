// The creation of the debug dump files: a new owner-only file, or nothing
// when something already stands at the path.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/core/os_services.h"
#include "tests/common/test_data.h"

namespace {

std::string Contents(const std::string &path) {
  std::vector<unsigned char> bytes;
  if (!testdata::ReadFile(path, &bytes)) return "(none)";
  return std::string(bytes.begin(), bytes.end());
}

void Write(const std::string &path, const char *text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  std::fclose(f);
}

TEST(CreateNewFileForWriting, MakesANewOwnerOnlyFileAndNothingElse) {
  char folder[] = "/tmp/jvt_newfileXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder, path = dir + "/dump", victim = dir + "/victim";

  FILE *f = CreateNewFileForWriting(path.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Contents(path), "new");

  // What already stands at the path stays as it is: a file, a link to a
  // file, a link to nothing (whose target is not made).
  EXPECT_EQ(CreateNewFileForWriting(path.c_str()), nullptr);
  EXPECT_EQ(Contents(path), "new");
  Write(victim, "victim");
  const std::string link = dir + "/link", dangling = dir + "/dangling", target = dir + "/target";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), dangling.c_str()), 0);
  EXPECT_EQ(CreateNewFileForWriting(link.c_str()), nullptr);
  EXPECT_EQ(Contents(victim), "victim");
  EXPECT_EQ(CreateNewFileForWriting(dangling.c_str()), nullptr);
  EXPECT_EQ(access(target.c_str(), F_OK), -1);

  EXPECT_EQ(CreateNewFileForWriting(nullptr), nullptr);
  EXPECT_EQ(CreateNewFileForWriting(""), nullptr);
  EXPECT_EQ(CreateNewFileForWriting((dir + "/no/such/folder").c_str()), nullptr);
  for (const std::string &name : {path, victim, link, dangling}) std::remove(name.c_str());
  rmdir(folder);
}

}  // namespace
