#include "app/migration.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/context.h"
#include "util/private_dir.h"

namespace tarvo::app {
namespace fs = std::filesystem;
namespace {

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Renames without ever replacing what is at the target, even when the target
// appears between our check and the rename. A file system that cannot refuse
// atomically falls back to the plain rename after a fresh check.
Status move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Status();
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    if (path_exists(to)) return err(std::strerror(EEXIST));
    if (::rename(from.c_str(), to.c_str()) == 0) return Status();
    e = errno;
  }
  return err(std::strerror(e));
}

}  // namespace

void migrate_roaming_to_local(App& app) {
  std::string roaming_base = app.host().roaming_data_dir();
  std::string local_base = app.host().local_data_dir();
  if (roaming_base.empty() || local_base.empty()) return;
  fs::path roaming = fs::path(roaming_base) / kIdentifier;
  fs::path local = fs::path(local_base) / kIdentifier;
  if (roaming == local) return;
  if (!path_exists(roaming)) return;

  (void)make_private_dirs(local);  // a failure shows in the moves below

  for (const char* item : {"Coop", "settings.json"}) {
    fs::path from = roaming / item;
    fs::path to = local / item;
    if (!path_exists(from) || path_exists(to)) continue;
    Status moved = move_no_replace(from, to);
    if (moved)
      out_line("Tarvo: {} moved out of Roaming -> {}", item, to.string());
    else
      err_line("Tarvo: Roaming->Local move of {} failed ({}); left at {}", item, moved.error(),
               from.string());
  }
}

}  // namespace tarvo::app
