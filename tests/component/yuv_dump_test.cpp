// The raw-frame dump: its file name, where it may be created, and the bytes
// of one frame.
#include "component/yuv_dump.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "component/comp_glob.h"
#include "component/frame_queue.h"

namespace {

// The name is 8 characters of prefix, 24 of date and 4 of suffix, 36 in all. The result leaves out
// the terminator, so a buffer must hold 37.
TEST(YuvDump, FileNameOfADateWithBlanksAndColons) {
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 2 is March. The one-digit day is padded with a
  // blank, which gives the double underscore before the 4.
  when.tm_year = 2008 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 4;
  when.tm_wday = 2;
  when.tm_hour = 10;
  when.tm_min = 20;
  when.tm_sec = 30;
  char name[64];
  ASSERT_EQ(YuvDumpFileName(when, name, sizeof name), 36u);
  EXPECT_STREQ(name, "JVTComp_Tue_Mar__4_10_20_30_2008.yuv");
  EXPECT_EQ(YuvDumpFileName(when, name, 36), 0u) << "no room for the terminator";
}

class YuvDumpFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char folder[] = "/tmp/yuv_dump_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the recorded files go first; a path that was never
    // created just fails to unlink.
    for (const std::string &f : made_) unlink(f.c_str());
    rmdir(folder_.c_str());
  }
  // The one dump file in the folder, found by listing it: the second may
  // have turned since the dump took its name from the clock.
  std::string Dumped() {
    std::vector<std::string> found;
    if (DIR *dir = opendir(folder_.c_str())) {
      while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("JVTComp_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".yuv") == 0)
          found.push_back(folder_ + "/" + name);
      }
      closedir(dir);
    }
    // A function that returns a value can hold only a non-fatal check; the path of a missing file
    // then makes the caller's stat or fopen fail.
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return folder_ + "/none";
    made_.push_back(found[0]);
    return found[0];
  }
  // The name the dump would take for the present second.
  std::string Named() {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    char name[96];
    YuvDumpFileName(when, name, sizeof name);
    made_.push_back(folder_ + "/" + name);
    return made_.back();
  }
  std::string folder_;
  std::vector<std::string> made_;
};

TEST_F(YuvDumpFolder, OpensOnlyANewFileOfTheNamedFolder) {
  FILE *file = nullptr;
  EXPECT_EQ(OpenYuvDumpFile(&file, nullptr), kComponentParamErr);
  EXPECT_EQ(OpenYuvDumpFile(&file, ""), kComponentParamErr);
  EXPECT_EQ(OpenYuvDumpFile(nullptr, folder_.c_str()), kComponentParamErr);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(OpenYuvDumpFile(&file, (folder_ + "/absent").c_str()), -1);

  // Something already in the file's place, a link above all, is never opened.
  const std::string target = folder_ + "/target";
  made_.push_back(target);
  bool refused = false;
  for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
    if (symlink(target.c_str(), Named().c_str()) != 0) continue;
    refused = OpenYuvDumpFile(&file, folder_.c_str()) == -1;
    if (!refused) std::fclose(file);  // the second turned meanwhile: its name was free
    // OpenYuvDumpFile keeps a file that is already open, so a stale pointer here would let the
    // next attempt return without trying the link.
    file = nullptr;
  }
  EXPECT_TRUE(refused);
  struct stat info;
  EXPECT_NE(stat(target.c_str(), &info), 0) << "nothing made through the link";
  // The links carry dump names too: left in place they could block the next open or be counted by
  // Dumped.
  for (const std::string &f : made_) unlink(f.c_str());
  made_.clear();

  ASSERT_EQ(OpenYuvDumpFile(&file, folder_.c_str()), 0);
  ASSERT_NE(file, nullptr);
  FILE *kept = file;
  EXPECT_EQ(OpenYuvDumpFile(&file, folder_.c_str()), 0);
  EXPECT_EQ(file, kept) << "an open file is kept";
  std::fclose(file);
  const std::string made = Dumped();
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the owner's alone";
}

TEST_F(YuvDumpFolder, OneFrameAsPlanarSamples) {
  // Six pixels at two bytes each fill 12 of the 16 row bytes, so the 4 bytes of padding must not
  // reach the file.
  constexpr int32_t w = 6, h = 4, rowBytes = 16;
  std::vector<uint8_t> source(rowBytes * h);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(7 * i + 3);
  std::vector<uint8_t> expected(w * h + 2 * (w / 2) * (h / 2));
  // The converter itself gives the expected 24 + 2 * 6 = 36 bytes, so this test checks what is
  // written, not the conversion.
  Convert2vuyToPlanar(source.data(), rowBytes, w, h, expected.data(), 0);
  FILE *file = nullptr;
  ASSERT_EQ(OpenYuvDumpFile(&file, folder_.c_str()), 0);
  const std::string path = Dumped();
  DumpFrameToYuvFile(source.data(), rowBytes, w, h, file);
  DumpFrameToYuvFile(source.data(), 2 * w - 1, w, h, file);  // rows too short: nothing
  DumpFrameToYuvFile(source.data(), rowBytes, 0, h, file);
  DumpFrameToYuvFile(source.data(), rowBytes, w, h, nullptr);
  std::fclose(file);
  FILE *in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // Room for more than two frames lets bytes from a call that should write nothing show up as
  // extra length.
  std::vector<uint8_t> written(100);
  written.resize(std::fread(written.data(), 1, written.size(), in));
  std::fclose(in);
  EXPECT_EQ(written, expected);
}

}  // namespace
