#pragma once
// Whole-file reads and writes for the Coop's files.
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"

namespace tarvo::coop {

enum class ReadStatus { Ok, Missing, Failed };
// Snip files are read with Refuse: a link planted in the Coop's folders must
// not serve a file from outside it. Anything but a regular file fails.
enum class Links { Follow, Refuse };

// Reads the file whole into out.
ReadStatus read_file(const std::filesystem::path& p, std::string& out, Links links = Links::Follow);
// Reads the file in blocks of whole lines (the last may lack its line feed)
// and hands each to f, which answers false to stop. Memory stays bounded
// whatever the file's size.
ReadStatus for_each_line_block(const std::filesystem::path& p,
                               const std::function<bool(std::string_view block)>& f);
// Creates or truncates, then writes; never through a symbolic link.
Status write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace tarvo::coop
