// Where tests find their data.
#pragma once

#include <string>
#include <vector>

namespace testdata {

// The shared folder beside the checkout (conformance streams, H.264 tables),
// or "" when it is not there; JVT_SHARED_DIR overrides it.
std::string SharedDir();
// SharedDir() + "/" + relative, or "" when the shared folder is missing.
std::string SharedPath(const std::string &relative);
// The checkout's own top folder.
std::string SourceDir();

bool ReadFile(const std::string &path, std::vector<unsigned char> *out);
// Reads a gzip-compressed text file through the gzip tool; false when it fails.
bool ReadGzipText(const std::string &path, std::string *out);
// Names of the files in a folder, sorted.
std::vector<std::string> ListDir(const std::string &dir, const std::string &suffix = "");

}  // namespace testdata

// Skips the current test when the shared folder is not beside the checkout.
#define JVT_REQUIRE_SHARED()                                                   \
  do {                                                                         \
    if (testdata::SharedDir().empty()) GTEST_SKIP() << "no shared data folder"; \
  } while (0)
