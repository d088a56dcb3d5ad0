#pragma once
// Folders the program keeps captures and settings in: made for the user alone,
// and never entered through a symbolic link.
#include <filesystem>

#include "util/result.h"

namespace tarvo {

// Creates every missing folder of path with mode 0700; folders that exist keep
// the modes they have. The error names the folder and the system's reason.
Status make_private_dirs(const std::filesystem::path& path);

// Opens the folder under base without following a link at any step below
// base; answers the descriptor (the caller closes it), or an error naming the
// step that is a link or no folder.
Result<int> open_dir_no_links(const std::filesystem::path& base, const std::filesystem::path& rel);

}  // namespace tarvo
