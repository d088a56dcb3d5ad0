#pragma once
// Whole-file reads and writes for the Coop's files.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace tarvo::coop {

enum class ReadStatus { Ok, Missing, Failed };

// Reads the file whole into out.
ReadStatus read_file(const std::filesystem::path& p, std::string& out);
// Creates or truncates, then writes.
Status write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace tarvo::coop
