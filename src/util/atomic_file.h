#pragma once
// Replacing a file whole: the text goes to a temporary file in the same folder,
// is flushed to disk and then renamed over the old file, so a crash mid-write
// leaves the previous file intact.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tarvo {

// On failure the temporary file is removed and the error names the step and
// the system's reason.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

}  // namespace tarvo
