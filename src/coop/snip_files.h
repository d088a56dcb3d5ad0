#pragma once
// Snip ids, the files of a snip (<id>.png, <id>.thumb.png, <id>.txt) and their
// moves between the subfolders active, archive and trash.
//
// Files are confined to those three subfolders: a stored path is used only
// when it names a file directly inside one of them, and is otherwise
// re-anchored by its file name. Nothing outside is ever moved, removed or read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "coop/coop_state.h"
#include "coop/file_io.h"
#include "platform/types.h"

namespace tarvo::coop {

namespace fs = std::filesystem;

// Milliseconds since the epoch by the program's clock; 0 before the epoch.
u128 now_ms(app::App& app);
// "<now_ms>-<counter>", the counter starting at 0 in every run.
std::string new_snip_id(app::App& app);

// A path as stored text: parts that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p);

// The thumbnail size for an image: at most 320 px on the longer side.
platform::Size thumb_size(uint32_t width, uint32_t height);

struct SnipImagePaths {
  std::string image_path;
  std::string thumb_path;
  // The thumbnail's PNG as written (empty when it failed), for the pages'
  // first sight of a new snip.
  std::string thumb_png;
};

// Writes <id>.png and <id>.thumb.png into the subfolder (which must exist).
// A failed thumbnail is reported and the image serves as its own tile.
Result<SnipImagePaths> save_snip_image(const fs::path& coop_folder, std::string_view subfolder,
                                       const std::string& id, const platform::Image& image);

// A new waiting image record. `timestamp_ms` is now_ms, read by the caller
// after the files were written.
CoopSnip build_image_snip(const std::string& id, const std::string& image_path,
                          const std::string& thumb_path, std::optional<std::string> source,
                          std::optional<std::string> target, SnipOutcome outcome,
                          CaptureMethod method, u128 timestamp_ms);

// Moves the entry's files into the subfolder and points its paths there. A
// rename that fails is reported and the path keeps naming where the file is.
void move_snip_files(const fs::path& coop_folder, CoopSnip& entry, std::string_view subfolder);

// The file name of a stored path when it is a plain name (not ".", "..").
std::optional<std::string> snip_file_name(const std::string& stored);
// True when the stored path names a file directly inside active, archive or trash.
bool confined(const fs::path& coop_folder, const std::string& stored);
// The same test, answering the subfolder and the file name (views of stored).
struct ConfinedParts {
  std::string_view subfolder, name;
};
std::optional<ConfinedParts> confined_parts(const fs::path& coop_folder, std::string_view stored);
// Where a stored file really is: the stored path when it is confined and
// exists, else the same file name in the state's subfolder, then in the other two.
std::optional<fs::path> locate_snip_file(const fs::path& coop_folder, const std::string& stored,
                                         SnipState state);

// Writes a snip file into the subfolder, through the folder opened without
// following a link (see write_file for the rest).
Status write_snip_file(const fs::path& coop_folder, std::string_view subfolder,
                       const std::string& name, const std::string& bytes);
// Reads a file the path names directly inside one of the subfolders, neither
// the folder nor the file followed through a link; any other path fails.
ReadStatus read_snip_file(const fs::path& coop_folder, const std::string& path, std::string& out);

enum class RemoveReason { Incinerate, Retention };
// Deletes the entry's files; files already gone pass in silence.
void remove_snip_files(const fs::path& coop_folder, const CoopSnip& entry, RemoveReason why);

}  // namespace tarvo::coop
