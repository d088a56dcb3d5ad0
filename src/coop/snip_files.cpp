#include "coop/snip_files.h"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "coop/file_io.h"
#include "util/log.h"
#include "util/png.h"
#include "util/resize.h"
#include "util/utf8.h"

namespace tarvo::coop {
namespace {

std::atomic<uint64_t> SNIP_ID_SEQ{0};

constexpr uint32_t kThumbMax = 320;

// A symbolic link is never a snip file: one planted in the Coop's folders is
// not moved, removed or served, and what it points at is never touched.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// A subfolder of the Coop that is a link is not the Coop's: nothing is read,
// moved or removed through it.
bool real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

u128 now_ms(app::App& app) {
  uint64_t v = app.clock().now_ms();
  // A clock before the epoch comes through as a wrapped negative count.
  return v > uint64_t(INT64_MAX) ? 0 : u128(v);
}

std::string new_snip_id(app::App& app) {
  u128 now = now_ms(app);
  uint64_t seq = SNIP_ID_SEQ.fetch_add(1);
  return u128_to_string(now) + "-" + std::to_string(seq);
}

std::string path_text(const fs::path& p) {
  return utf8::repaired(p.native());
}

platform::Size thumb_size(uint32_t width, uint32_t height) {
  uint32_t longer = std::max(width, height);
  if (longer <= kThumbMax) return {width, height};
  // Single precision on purpose: a longer side of 532 px gives 319, 533 gives 320.
  float scale = float(kThumbMax) / float(longer);
  auto side = [scale](uint32_t v) -> uint32_t {
    float f = float(v) * scale;
    uint32_t n = f >= 4294967296.0f ? UINT32_MAX : uint32_t(f);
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
  auto make_thumb = [&] {
    Result<platform::Image> small = resize::triangle(image, ts.width, ts.height);
    tpng.emplace(small ? png::encode_rgba(*small) : Result<std::string>(err(small.error())));
  };
  std::thread thumb_worker;
  if (scaled) {
    try {
      thumb_worker = std::thread(make_thumb);
    } catch (const std::system_error&) {
    }
  }
  Result<std::string> png = png::encode_rgba(image);
  if (thumb_worker.joinable()) thumb_worker.join();
  if (!png) return err(png.error());
  if (Status w = write_file(image_path, *png); !w) return err(w.error());

  SnipImagePaths out{path_text(image_path), path_text(thumb_path)};
  Status thumb;
  if (!scaled) {
    thumb = write_file(thumb_path, *png);
  } else {
    if (!tpng) make_thumb();
    thumb = *tpng ? write_file(thumb_path, **tpng) : Status(err(tpng->error()));
  }
  if (!thumb) {
    err_line("Coop: failed to save thumbnail, using full image as tile: {}", thumb.error());
    out.thumb_path = out.image_path;
  }
  return out;
}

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
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<ConfinedParts> confined_parts(const fs::path& coop_folder, std::string_view stored) {
  // A plain string match against "<Coop>/<sub>/<name>": no allocation, and a
  // path written any other way (".", "..", doubled slashes) does not pass.
  const std::string& root = coop_folder.native();
  if (stored.size() <= root.size() + 1 || stored.compare(0, root.size(), root) != 0 ||
      stored[root.size()] != '/')
    return std::nullopt;
  std::string_view rest = stored.substr(root.size() + 1);
  for (std::string_view sub : {"active", "archive", "trash"}) {
    if (rest.size() <= sub.size() + 1 || rest.compare(0, sub.size(), sub) != 0 ||
        rest[sub.size()] != '/')
      continue;
    std::string_view name = rest.substr(sub.size() + 1);
    if (name.find('/') != std::string_view::npos || name == "." || name == "..")
      return std::nullopt;
    return ConfinedParts{rest.substr(0, sub.size()), name};
  }
  return std::nullopt;
}

bool confined(const fs::path& coop_folder, const std::string& stored) {
  return confined_parts(coop_folder, stored).has_value();
}

std::optional<fs::path> locate_snip_file(const fs::path& coop_folder, const std::string& stored,
                                         SnipState state) {
  if (confined(coop_folder, stored) && real_folder(fs::path(stored).parent_path()) &&
      regular_file(stored))
    return fs::path(stored);
  std::optional<std::string> name = snip_file_name(stored);
  if (!name) return std::nullopt;
  std::string_view own = state_folder(state);
  auto in = [&](std::string_view sub) -> std::optional<fs::path> {
    fs::path folder = coop_folder / sub;
    fs::path p = folder / *name;
    if (real_folder(folder) && regular_file(p)) return p;
    return std::nullopt;
  };
  if (auto p = in(own)) return p;
  for (std::string_view sub : {"active", "archive", "trash"}) {
    if (sub == own) continue;
    if (auto p = in(sub)) return p;
  }
  return std::nullopt;
}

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
    std::optional<fs::path> src = locate_snip_file(coop_folder, stored, entry.state);
    if (src && *src != dest) {
      std::error_code ec;
      fs::rename(*src, dest, ec);
      if (ec) {
        err_line("Coop: failed to move {} to {}: {}", stored, subfolder, ec.message());
        stored = path_text(*src);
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
    std::optional<fs::path> at = locate_snip_file(coop_folder, stored, entry.state);
    if (!at) {
      if (!confined(coop_folder, stored) && exists_at(stored))
        err_line("Coop: {} lies outside the Coop folder and was left on disk", stored);
      continue;
    }
    std::error_code ec;
    fs::remove(*at, ec);
    if (ec && exists_at(*at)) {
      if (why == RemoveReason::Incinerate)
        err_line("Coop: failed to incinerate {}: {}", stored, ec.message());
      else
        err_line("Coop: retention failed to remove {}: {}", stored, ec.message());
    }
  }
}

}  // namespace tarvo::coop
