/*
 * Creates, finds, reads, moves and deletes the files behind Coop entries, working through
 * directory descriptors. A stored path is treated as a hint: confined_parts tests its text, and
 * find_snip_file then looks for a regular file there or, failing that, for the same file name
 * across the subfolders. Moving and removing act on the Found it returns, whose folder is still
 * open, so the rename or unlink happens in the directory that was checked. save_snip_image writes
 * the image before its thumbnail, and build_image_snip turns such paths into a record. No lock is
 * taken here; the shared state is the atomic id counter.
 */
#include "coop/snip_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "coop/file_io.h"
#include "util/log.h"
#include "util/png.h"
#include "util/private_dir.h"
#include "util/resize.h"
#include "util/utf8.h"

namespace tarvo::coop {
namespace {

std::atomic<uint64_t> SNIP_ID_SEQ{0};

constexpr uint32_t kThumbMax = 320;

// A subfolder of the Coop, open for the length of one operation. It is opened
// without following a link, and every step after goes through the
// descriptor, so a link swapped in after the check redirects nothing.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  // The source is left with -1, so its destructor does not close the descriptor a second time.
  Folder(Folder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Folder& operator=(Folder&&) = delete;
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

Result<Folder> open_folder(const fs::path& coop_folder, std::string_view sub) {
  Result<int> fd = open_dir_no_links(coop_folder, fs::path(sub));
  if (!fd) return err(fd.error());
  return Folder(*fd);
}

// A symbolic link is never a snip file: one planted in the Coop's folders is
// not moved, removed or served, and what it points at is never touched.
bool regular_at(const Folder& f, const std::string& name) {
  struct stat st {};
  return ::fstatat(f.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// This order is also the search order once the entry's own subfolder has been tried.
// confined_parts spells out the same three names, so the two lists must change together.
constexpr std::string_view kSubfolders[] = {"active", "archive", "trash"};

// A snip file found in one of the subfolders, with that folder held open.
struct Found {
  Folder folder;
  std::string_view sub;  // one of kSubfolders
  std::string name;
};

// Tries the exact stored place when it is confined, then the bare file name in the state's
// subfolder, then in the others. With a stored "<Coop>/active/7-0.png" and an archived entry, the
// order is active, archive, then active again and trash.
std::optional<Found> find_snip_file(const fs::path& coop_folder, const std::string& stored,
                                    SnipState state) {
  // A subfolder that cannot be opened counts as one without the file, so the search goes on.
  auto in = [&](std::string_view sub, std::string name) -> std::optional<Found> {
    Result<Folder> f = open_folder(coop_folder, sub);
    if (!f || !regular_at(*f, name)) return std::nullopt;
    return Found{std::move(*f), sub, std::move(name)};
  };
  if (std::optional<ConfinedParts> parts = confined_parts(coop_folder, stored))
    for (std::string_view sub : kSubfolders)
      if (sub == parts->subfolder)
        if (auto f = in(sub, std::string(parts->name))) return f;
  std::optional<std::string> name = snip_file_name(stored);
  if (!name) return std::nullopt;
  std::string_view own = state_folder(state);
  if (auto f = in(own, *name)) return f;
  for (std::string_view sub : kSubfolders) {
    if (sub == own) continue;
    if (auto f = in(sub, *name)) return f;
  }
  return std::nullopt;
}

}  // namespace

u128 now_ms(app::App& app) {
  uint64_t v = app.clock().now_ms();
  // A clock before the epoch comes through as a wrapped negative count.
  return v > uint64_t(INT64_MAX) ? 0 : u128(v);
}

std::string new_snip_id(app::App& app) {
  u128 now = now_ms(app);
  // The counter keeps ids apart within one millisecond, or when the clock steps back during a run.
  // fetch_add answers the value before the step, so two calls at 5000 in a fresh run give "5000-0"
  // and "5000-1".
  uint64_t seq = SNIP_ID_SEQ.fetch_add(1);
  return u128_to_string(now) + "-" + std::to_string(seq);
}

// If the Coop folder's own name needs repair, the text no longer matches it byte for byte, and
// find_snip_file then goes by the file name.
std::string path_text(const fs::path& p) {
  return utf8::repaired(p.native());
}

platform::Size thumb_size(uint32_t width, uint32_t height) {
  uint32_t longer = std::max(width, height);
  // Small images keep their size and are never enlarged. A 0x0 image also leaves here, which keeps
  // the division below from dividing by zero.
  if (longer <= kThumbMax) return {width, height};
  // Single precision on purpose: a longer side of 532 px gives 319, 533 gives 320.
  float scale = float(kThumbMax) / float(longer);
  auto side = [scale](uint32_t v) -> uint32_t {
    float f = float(v) * scale;
    uint32_t n = f >= 4294967296.0f ? UINT32_MAX : uint32_t(f);
    // A very thin image must not lose a side: 1000x2 scales by 0.32, the short side becomes 0.64,
    // is cut to 0 and raised to 1.
    return n == 0 ? 1 : n;
  };
  return {side(width), side(height)};
}

Result<SnipImagePaths> save_snip_image(const fs::path& coop_folder, std::string_view subfolder,
                                       const std::string& id, const platform::Image& image) {
  fs::path folder = coop_folder / subfolder;
  fs::path image_path = folder / (id + ".png");
  fs::path thumb_path = folder / (id + ".thumb.png");

  platform::Size ts = thumb_size(image.width, image.height);
  const bool scaled = ts.width != image.width || ts.height != image.height;
  // The thumbnail is made beside the full encode: at 8K each takes a few
  // hundred milliseconds. It is written after the image, as before.
  std::optional<Result<std::string>> tpng;
  // Fills tpng, which the calling thread must not read until the worker is joined.
  auto make_thumb = [&] {
    Result<platform::Image> small = resize::triangle(image, ts.width, ts.height);
    tpng.emplace(small ? png::encode_rgba(*small) : Result<std::string>(err(small.error())));
  };
  std::thread thumb_worker;
  if (scaled) {
    try {
      // If no thread can be started, the exception is dropped and tpng stays empty; the thumbnail
      // is then made on this thread after the image is written.
      thumb_worker = std::thread(make_thumb);
    } catch (const std::system_error&) {
    }
  }
  Result<std::string> png = png::encode_rgba(image);
  // The join comes before the first return: destroying a joinable std::thread ends the program,
  // and the worker still uses locals of this call.
  if (thumb_worker.joinable()) thumb_worker.join();
  if (!png) return err(png.error());
  Result<Folder> dir = open_folder(coop_folder, subfolder);
  if (!dir) return err(dir.error());
  if (Status w = write_file_at(dir->fd(), id + ".png", *png, image_path); !w) return err(w.error());

  SnipImagePaths out{path_text(image_path), path_text(thumb_path)};
  Status thumb;
  if (!scaled) {
    // An unscaled image is its own thumbnail, so the bytes already encoded are written again under
    // the second name.
    thumb = write_file_at(dir->fd(), id + ".thumb.png", *png, thumb_path);
    if (thumb) out.thumb_png = std::move(*png);
  } else {
    if (!tpng) make_thumb();
    thumb = *tpng ? write_file_at(dir->fd(), id + ".thumb.png", **tpng, thumb_path)
                  : Status(err(tpng->error()));
    // A good status here implies that tpng holds bytes, since an encoding error was turned into a
    // failed status just above.
    if (thumb) out.thumb_png = std::move(**tpng);
  }
  if (!thumb) {
    err_line("Coop: failed to save thumbnail, using full image as tile: {}", thumb.error());
    // Both paths now name one file. Moving and removing cope with that: by the second field the
    // file is found already in place, or not found at all.
    out.thumb_path = out.image_path;
  }
  return out;
}

// Touches no disk. The state is Waiting whatever outcome is passed in.
CoopSnip build_image_snip(const std::string& id, const std::string& image_path,
                          const std::string& thumb_path, std::optional<std::string> source,
                          std::optional<std::string> target, SnipOutcome outcome,
                          CaptureMethod method, u128 timestamp_ms) {
  CoopSnip s;
  s.id = id;
  s.kind = SnipKind::Image;
  s.image_path = image_path;
  s.thumb_path = thumb_path;
  s.source = std::move(source);
  s.target = std::move(target);
  s.timestamp_ms = timestamp_ms;
  s.state = SnipState::Waiting;
  s.outcome = outcome;
  s.method = method;
  return s;
}

std::optional<std::string> snip_file_name(const std::string& stored) {
  std::string name = fs::path(stored).filename().native();
  // A path ending in a slash has an empty file name and is refused here. What passes is a single
  // component, fit for the calls that take a folder descriptor.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<ConfinedParts> confined_parts(const fs::path& coop_folder, std::string_view stored) {
  // A plain string match against "<Coop>/<sub>/<name>": no allocation, and a
  // path written any other way (".", "..", doubled slashes) does not pass.
  const std::string& root = coop_folder.native();
  // The length test comes first so that the index at root.size() stays in range.
  if (stored.size() <= root.size() + 1 || stored.compare(0, root.size(), root) != 0 ||
      stored[root.size()] != '/')
    return std::nullopt;
  std::string_view rest = stored.substr(root.size() + 1);
  for (std::string_view sub : {"active", "archive", "trash"}) {
    // Demands at least one character after the slash, so "trash/" alone does not pass. For
    // "trash/7-0.png" the parts are "trash" and "7-0.png".
    if (rest.size() <= sub.size() + 1 || rest.compare(0, sub.size(), sub) != 0 ||
        rest[sub.size()] != '/')
      continue;
    std::string_view name = rest.substr(sub.size() + 1);
    if (name.find('/') != std::string_view::npos || name == "." || name == "..")
      return std::nullopt;
    // Both views point into stored, which must outlive them.
    return ConfinedParts{rest.substr(0, sub.size()), name};
  }
  return std::nullopt;
}

bool confined(const fs::path& coop_folder, const std::string& stored) {
  return confined_parts(coop_folder, stored).has_value();
}

// The folder is closed again on return, so the path tells where the file was at that moment.
std::optional<fs::path> locate_snip_file(const fs::path& coop_folder, const std::string& stored,
                                         SnipState state) {
  std::optional<Found> f = find_snip_file(coop_folder, stored, state);
  if (!f) return std::nullopt;
  return coop_folder / f->sub / f->name;
}

Status write_snip_file(const fs::path& coop_folder, std::string_view subfolder,
                       const std::string& name, const std::string& bytes) {
  Result<Folder> f = open_folder(coop_folder, subfolder);
  if (!f) return err(f.error());
  return write_file_at(f->fd(), name, bytes, coop_folder / subfolder / name);
}

// Unlike find_snip_file, this does not search by name: a path whose file has since moved to
// another subfolder fails.
ReadStatus read_snip_file(const fs::path& coop_folder, const std::string& path, std::string& out) {
  std::optional<ConfinedParts> parts = confined_parts(coop_folder, path);
  if (!parts) return ReadStatus::Failed;
  Result<Folder> f = open_folder(coop_folder, parts->subfolder);
  if (!f) return ReadStatus::Failed;
  return read_file_at(f->fd(), std::string(parts->name), out, Links::Refuse);
}

// The fields are handled one by one, so a failure on one does not stop the others.
void move_snip_files(const fs::path& coop_folder, CoopSnip& entry, std::string_view subfolder) {
  for (std::optional<std::string>* field :
       {&entry.image_path, &entry.thumb_path, &entry.text_path}) {
    if (!*field) continue;
    std::string& stored = **field;
    std::optional<std::string> name = snip_file_name(stored);
    if (!name) {
      err_line("Coop: {} names no snip file, left as it is", stored);
      continue;
    }
    fs::path dest = coop_folder / subfolder / *name;
    std::optional<Found> src = find_snip_file(coop_folder, stored, entry.state);
    // A file already in the target needs no rename. When no file is found, the path is still
    // pointed at the target below.
    if (src && (src->sub != subfolder || src->name != *name)) {
      fs::path from = coop_folder / src->sub / src->name;
      Result<Folder> to = open_folder(coop_folder, subfolder);
      std::string why;
      if (!to)
        why = to.error();
      else if (::renameat(src->folder.fd(), src->name.c_str(), to->fd(), name->c_str()) != 0)
        why = std::strerror(errno);
      if (!why.empty()) {
        err_line("Coop: failed to move {} to {}: {}", stored, subfolder, why);
        // Records where the file was found, which may differ from the old text if the search had
        // to go by name.
        stored = path_text(from);
        continue;
      }
    }
    stored = path_text(dest);
  }
}

void remove_snip_files(const fs::path& coop_folder, const CoopSnip& entry, RemoveReason why) {
  for (const std::optional<std::string>* field :
       {&entry.image_path, &entry.thumb_path, &entry.text_path}) {
    if (!*field) continue;
    const std::string& stored = **field;
    std::optional<Found> at = find_snip_file(coop_folder, stored, entry.state);
    if (!at) {
      // A missing file inside the Coop passes silently; this message is for a path elsewhere that
      // still has something at it.
      if (!confined(coop_folder, stored) && exists_at(stored))
        err_line("Coop: {} lies outside the Coop folder and was left on disk", stored);
      continue;
    }
    if (::unlinkat(at->folder.fd(), at->name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // The reason is taken before regular_at, whose own system call may overwrite errno.
    std::string reason = std::strerror(errno);
    if (!regular_at(at->folder, at->name)) continue;
    if (why == RemoveReason::Incinerate)
      err_line("Coop: failed to incinerate {}: {}", stored, reason);
    else
      err_line("Coop: retention failed to remove {}: {}", stored, reason);
  }
}

}  // namespace tarvo::coop
