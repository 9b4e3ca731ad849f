/*
 * Splits a table file into rows of whitespace-separated words, passing over blank lines and lines
 * that begin with '#'. A file that cannot be opened fails the first getline, so no row is added.
 */
#include "tests/mb/support/mb_table_files.h"

#include <fstream>
#include <sstream>

#include "tests/common/test_data.h"

namespace oracle {

std::vector<std::vector<std::string>> ReadTableRows(const std::string &name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(testdata::SharedPath("h264-tables/" + name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string w;
    while (words >> w) row.push_back(w);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

}  // namespace oracle
