#pragma once
// Replacing a file whole: the text goes to a temporary file in the same folder,
// is flushed to disk and then renamed over the old file, so a crash mid-write
// leaves the previous file intact.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tarvo {

// On failure the temporary file is removed and the error names the step and
// the system's reason. A path that is a symbolic link writes the link's
// target, and the file keeps its permission bits. Anything but a regular file
// in its place is refused and left as it is.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

// Removes the temporary files a crash mid-write left beside path (regular
// files only); failures are reported on standard error. Answers how many went.
size_t remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace tarvo
