// Rows of the H.264 table files in the shared folder.
#pragma once

#include <string>
#include <vector>

namespace oracle {

// Data lines of h264-tables/<name>, split into words; empty when missing.
std::vector<std::vector<std::string>> ReadTableRows(const std::string &name);

}  // namespace oracle
