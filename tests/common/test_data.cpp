/*
 * Finds the shared test data folder and reads what tests need from it. The path helpers signal a
 * missing folder with an empty string, and the two readers with false.
 */
#include "tests/common/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testdata {

std::string SourceDir() { return JVT_SOURCE_DIR; }

std::string SharedDir() {
  // The variable's value is returned as it stands, with no check that the folder exists.
  if (const char *env = std::getenv("JVT_SHARED_DIR")) return env;
  std::filesystem::path p = std::filesystem::path(JVT_SOURCE_DIR).parent_path() / "shared";
  std::error_code ec;
  // A neighbouring "shared" folder counts only if it holds "conformance". The error code keeps a
  // failed lookup from throwing.
  if (std::filesystem::is_directory(p / "conformance", ec)) return p.string();
  return "";
}

std::string SharedPath(const std::string &relative) {
  std::string dir = SharedDir();
  return dir.empty() ? "" : dir + "/" + relative;
}

bool ReadFile(const std::string &path, std::vector<unsigned char> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool ReadGzipText(const std::string &path, std::string *out) {
  std::string command = "gzip -dc '" + path + "'";
  // Inside single quotes the shell treats only another quote as special, so refusing that one
  // character keeps the path a single argument.
  if (path.find('\'') != std::string::npos) return false;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  out->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  // On false, out may still hold the text unpacked before gzip failed.
  return pclose(pipe) == 0;
}

std::vector<std::string> ListDir(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that can't be opened gives an end iterator, so the list is empty.
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (suffix.empty() || (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testdata
