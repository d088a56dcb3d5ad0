#pragma once
// Whole-file reads and writes for the Coop's files.
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"

namespace tarvo::coop {

// NotRegular: something other than a regular file (a FIFO, a folder) is in
// the file's place; it is neither read nor waited on.
enum class ReadStatus { Ok, Missing, Failed, NotRegular };
// Snip files are read with Refuse: a link planted in the Coop's folders must
// not serve a file from outside it. Anything but a regular file fails.
enum class Links { Follow, Refuse };

// Reads the file whole into out.
ReadStatus read_file(const std::filesystem::path& p, std::string& out, Links links = Links::Follow);
// The same for a file named relative to the folder open at dir.
ReadStatus read_file_at(int dir, const std::filesystem::path& name, std::string& out,
                        Links links = Links::Follow);
// Reads the file in blocks of whole lines (the last may lack its line feed)
// and hands each to f, which answers false to stop. Memory stays bounded
// whatever the file's size.
ReadStatus for_each_line_block(const std::filesystem::path& p,
                               const std::function<bool(std::string_view block)>& f);
// Creates or truncates (mode 0600), writes and flushes the file and its
// folder to disk; never through a symbolic link, never into anything but a
// regular file. On failure nothing is left at p.
Status write_file(const std::filesystem::path& p, const std::string& bytes);
// The same into the folder open at dir; shown names the file in errors.
Status write_file_at(int dir, const std::filesystem::path& name, const std::string& bytes,
                     const std::filesystem::path& shown);

}  // namespace tarvo::coop
