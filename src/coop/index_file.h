#pragma once
// The Coop folder and index.json: where the records live, how they are
// written, read back and loaded at start-up.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.h"
#include "coop/coop_state.h"

namespace tarvo::coop {

namespace fs = std::filesystem;

// <local data>/com.tarvo.desktop/Coop; creates nothing.
Result<fs::path> coop_root(app::App& app);
// coop_root, with active, archive and trash created for the user alone
// (0700). A subfolder that is a symbolic link is an error and is left alone.
Result<fs::path> coop_dirs(app::App& app);

// 128 bits drawn from every field of a record: equal fingerprints mean the
// record would be written the same.
SnipFingerprint fingerprint_of(const CoopSnip& s);

// The pretty two-space document that index.json holds.
std::string serialize_coop_index(const CoopData& d);
// One record without whitespace, as the list commands answer it.
void append_snip_json(std::string& out, const CoopSnip& s);

// Rewrites index.json safely (temporary file, flushed, renamed over the old
// one). A file the load could not read is moved aside first. Failures are
// reported on standard error and answered; memory keeps the change and the
// next save writes it.
Status write_coop_index(const fs::path& coop_folder, const CoopData& d);
// The same, for callers whose change stands whether or not it was written.
void save_coop_index(const fs::path& coop_folder, const CoopData& d);
// save_coop_index for a change the user made or sees: a failure is also said
// on the perch (once, until a save works again), since the change is gone at
// the next start.
void save_coop_change(app::App& app, const fs::path& coop_folder, const CoopData& d);

// Strict: the whole document or an error with its line and column.
Result<CoopData> parse_coop_index(std::string_view text);

// Start-up: reads index.json, repairs moved paths, fills CoopState.
void load_coop_index(app::App& app);

}  // namespace tarvo::coop
