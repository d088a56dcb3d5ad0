#pragma once
// A whole file's bytes; empty when it cannot be read.
#include <fstream>
#include <sstream>
#include <string>

namespace tarvo::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tarvo::testing
