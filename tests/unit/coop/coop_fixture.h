/*
 * Runs the Coop code against real files in a temporary folder while the platform around it is
 * faked. The constructor registers the states the commands look up, so they are in place before a
 * test body starts. A test builds entries with image_entry, puts them in a CoopData and stores it
 * with set_data, then reads the outcome through data or from the file at index_path.
 */
#pragma once
// A fake platform with a registered CoopState and helpers to fill the Coop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.h"
#include "coop/coop_state.h"
#include "pen/pen_state.h"
#include "perch/session_state.h"
#include "platform/fake/fake_host.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::coop::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and a
  // reader may open the file right after.
  std::ofstream(p, std::ios::binary) << text;
}

inline platform::Image solid(uint32_t w, uint32_t h, uint8_t v = 200) {
  platform::Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * h * 4, v);
  // Byte 3 of each four-byte pixel is alpha; it is set to 255 so the picture is opaque whatever v
  // is.
  for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

class CoopTest : public ::testing::Test {
 protected:
  // Order matters: fake is built from dir and app from fake, and they are destroyed in reverse.
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};

  CoopTest() {
    app.manage<CoopState>(CoopState{});
    app.manage<perch::SessionState>(perch::SessionState{});  // the commands touch the session
    app.manage<pen::PenState>(pen::PenState{});  // the housekeeping tick's gate check reads it
    // A note reads the tip level.
    settings::register_settings_state(app, settings::default_settings());
  }

  fs::path root() const { return dir.path() / "local" / "com.tarvo.desktop" / "Coop"; }
  fs::path index_path() const { return root() / "index.json"; }

  void add_window(const std::string& label) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.page = label + ".html";
    ASSERT_TRUE(fake.host.build_window(spec));
  }

  // Returns a copy, so a test's snapshot stays as it was when later commands change the state.
  CoopData data() { return app.state<CoopState>().lock()->data; }
  void set_data(CoopData d) { app.state<CoopState>().lock()->data = std::move(d); }

  // An image entry whose two files exist in its state's subfolder.
  CoopSnip image_entry(const std::string& id, SnipState state = SnipState::Waiting,
                       SnipOutcome outcome = SnipOutcome::Unconfirmed, u128 ts = 1000) {
    CoopSnip s;
    s.id = id;
    s.state = state;
    s.outcome = outcome;
    s.timestamp_ms = ts;
    fs::path folder = root() / std::string(state_folder(state));
    s.image_path = (folder / (id + ".png")).string();
    s.thumb_path = (folder / (id + ".thumb.png")).string();
    // The contents are plain text, not PNG data: enough for code that moves or looks for the
    // files.
    spit(*s.image_path, "img-" + id);
    spit(*s.thumb_path, "thumb-" + id);
    if (state == SnipState::Trashed) s.deleted_at_ms = ts;
    return s;
  }

  std::vector<std::string> ids_of(const auto& list) {
    std::vector<std::string> out;
    for (const CoopSnip& s : list) out.push_back(s.id);
    return out;
  }
};

}  // namespace tarvo::coop::testing
