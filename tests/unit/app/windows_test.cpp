/*
 * Checks how the overlay, perch, welcome and hub windows are built, which failures their
 * constructors report, and how place_window fits the welcome card to a monitor. The constructors
 * run against a fake host that keeps each window's spec and logs each operation, so the tests can
 * compare both the settings and the order of calls. Failures are injected by window label and
 * operation name, on a fresh platform for each case. Order matters for the windows shown at once:
 * they are moved away or minimized before they are shown.
 */
#include "app/windows.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_host.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

using platform::LogicalSize;
using platform::Monitor;
using platform::Rgba;
using platform::WindowSpec;

class WindowsTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};

  // The log entries of one window, in order.
  std::vector<std::string> ops(const std::string& label) {
    std::vector<std::string> out;
    // Building is logged by the host without the label in front, so that entry is matched whole;
    // the window's own operations are matched by prefix.
    for (const std::string& e : fake.log.entries())
      if (e.rfind(label + ": ", 0) == 0 || e == "build window " + label) out.push_back(e);
    return out;
  }
};

TEST_F(WindowsTest, TheFourWindowsAsBuilt) {
  ASSERT_TRUE(create_overlay_window(app).ok());
  ASSERT_TRUE(create_perch_window(app).ok());
  ASSERT_TRUE(create_welcome_window(app).ok());
  ASSERT_TRUE(create_coop_window(app).ok());

  // An empty optional expects the spec to leave that value unset, which is not the same as a value
  // of zero: the overlay has no size at all, yet its background is set to fully transparent.
  struct Row {
    const char* label;
    const char* page;
    std::optional<std::string> title;
    std::optional<LogicalSize> size, min_size;
    bool decorations, transparent;
    std::optional<Rgba> background;
    bool on_top, skip_taskbar, resizable;
    std::optional<std::string> theme;
    bool centred, popup;
  };
  const Row rows[] = {
      {"overlay", "overlay.html", "Tarvo Overlay", std::nullopt, std::nullopt, false, true,
       Rgba{0, 0, 0, 0}, true, true, false, std::nullopt, false, true},
      {"perch", "perch.html", "Tarvo Perch", LogicalSize{96, 170}, std::nullopt, false, true,
       Rgba{0, 0, 0, 0}, true, true, false, std::nullopt, false, true},
      {"welcome", "welcome.html", "Meet Tarvo", LogicalSize{420, 700}, LogicalSize{380, 420}, true,
       false, std::nullopt, false, false, true, "light", true, false},
      {"coop", "coop.html", "Tarvo", LogicalSize{880, 560}, LogicalSize{600, 440}, true, false,
       Rgba{244, 239, 227, 255}, false, false, true, "light", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto* w = fake.host.fake_window(r.label);
    ASSERT_NE(w, nullptr);
    const WindowSpec& s = w->spec();
    EXPECT_EQ(s.page, r.page);
    EXPECT_EQ(s.title, r.title);
    EXPECT_EQ(s.inner_size, r.size);
    EXPECT_EQ(s.min_inner_size, r.min_size);
    // None of the specs asks to be visible. A window that should be on screen is shown by a
    // separate call, which leaves room to prepare it first.
    EXPECT_FALSE(s.visible);
    EXPECT_EQ(s.decorations, r.decorations);
    EXPECT_EQ(s.transparent, r.transparent);
    EXPECT_EQ(s.background, r.background);
    EXPECT_EQ(s.always_on_top, r.on_top);
    EXPECT_EQ(s.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(s.resizable, r.resizable);
    EXPECT_EQ(s.theme, r.theme);
    EXPECT_EQ(s.centred, r.centred);
    EXPECT_EQ(s.popup, r.popup);
    // The popups turn their shadow off explicitly; the framed windows leave the choice to the
    // platform.
    EXPECT_EQ(s.shadow, r.popup ? std::optional<bool>(false) : std::nullopt);
  }

  // The overlay is moved far off the screen and made to ignore the cursor before it is shown.
  // Shown any earlier, it could cover the desktop or catch clicks for a moment.
  EXPECT_EQ(ops("overlay"),
            (std::vector<std::string>{"build window overlay", "overlay: set_position -30000,-30000",
                                      "overlay: set_ignore_cursor_events on", "overlay: show"}));
  EXPECT_EQ(ops("perch"),
            (std::vector<std::string>{"build window perch", "perch: set_position -30000,-30000",
                                      "perch: show"}));
  // The welcome card is only built here and stays hidden until something else shows it.
  EXPECT_EQ(ops("welcome"), (std::vector<std::string>{"build window welcome"}));
  // Minimizing comes before showing, so the hub does not open over the user's work at start.
  EXPECT_EQ(ops("coop"),
            (std::vector<std::string>{"build window coop", "coop: minimize", "coop: show"}));
  EXPECT_FALSE(fake.host.fake_window("welcome")->visible);
  EXPECT_TRUE(fake.host.fake_window("coop")->minimized);
}

// Which failures a constructor passes on, and what it then leaves undone.
TEST_F(WindowsTest, FailureRules) {
  // The overlay and the perch stop at the first step that fails and return its error. The hub
  // carries on: a failed minimize is still followed by show, and neither failure is reported. Only
  // a failed build is an error for every window.
  struct Case {
    const char* label;
    const char* failing;  // an operation name, or "build"
    bool ok;
    // A failing operation is logged too, so a list that stops early ends with the step that
    // failed.
    std::vector<std::string> after_build;
  };
  const Case cases[] = {
      {"overlay", "build", false, {}},
      {"overlay", "set_position", false, {"overlay: set_position -30000,-30000"}},
      {"overlay",
       "set_ignore_cursor_events",
       false,
       {"overlay: set_position -30000,-30000", "overlay: set_ignore_cursor_events on"}},
      {"overlay",
       "show",
       false,
       {"overlay: set_position -30000,-30000", "overlay: set_ignore_cursor_events on",
        "overlay: show"}},
      {"perch", "build", false, {}},
      {"perch", "set_position", false, {"perch: set_position -30000,-30000"}},
      {"perch", "show", false, {"perch: set_position -30000,-30000", "perch: show"}},
      {"welcome", "build", false, {}},
      {"coop", "build", false, {}},
      {"coop", "minimize", true, {"coop: minimize", "coop: show"}},
      {"coop", "show", true, {"coop: minimize", "coop: show"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.failing);
    // Each case gets its own platform and app, so neither windows nor injected failures carry over
    // to the next.
    tarvo::testing::TempDir d;
    platform::fake::FakePlatform f{d.str()};
    App a{f.platform()};
    std::string label = c.label;
    if (std::string(c.failing) == "build")
      f.host.failing_builds.insert(label);
    else
      f.host.failing_ops[label] = {c.failing};
    auto create = [&]() -> Status {
      if (label == "overlay") return create_overlay_window(a);
      if (label == "perch") return create_perch_window(a);
      if (label == "welcome") return create_welcome_window(a);
      return create_coop_window(a);
    };
    Status s = create();
    EXPECT_EQ(s.ok(), c.ok);
    // A failure must come with a message, whatever its wording.
    if (!c.ok) {
      EXPECT_FALSE(s.error().empty());
    }
    std::vector<std::string> seen;
    // The build entry has no label prefix and is left out here, so a failed build expects an empty
    // list.
    for (const std::string& e : f.log.entries())
      if (e.rfind(label + ": ", 0) == 0) seen.push_back(e);
    EXPECT_EQ(seen, c.after_build);
  }
}

TEST_F(WindowsTest, AWelcomeWindowThatExistsIsLeftAlone) {
  ASSERT_TRUE(create_welcome_window(app).ok());
  auto* w = fake.host.fake_window("welcome");
  // Showing it first makes the last check mean something: a rebuilt or reset window would be
  // hidden again.
  ASSERT_TRUE(w->show().ok());
  fake.log.clear();
  EXPECT_TRUE(create_welcome_window(app).ok());
  // An empty log means the second call neither built a window nor touched the existing one.
  EXPECT_TRUE(fake.log.entries().empty());
  EXPECT_TRUE(w->visible);
}

// A 16:9 monitor whose work area is 40 shorter than its full height. The width is cut to a whole
// number: 1080 gives 1920, 768 gives 1365.
Monitor monitor(uint32_t height, double scale) {
  Monitor m;
  m.size = {uint32_t(height * 16 / 9), height};
  m.work_area = {0, 0, m.size.width, height - 40};
  m.scale_factor = scale;
  return m;
}

// The card's height is the monitor's full height divided by its scale, less 78, and kept between
// 420 and 700. So 768 at 1.25 is 614.4, giving 536.4, and 600 at 1 gives 522; 480 would give 402
// and is raised to 420. The work area plays no part in these figures. A scale of zero makes the
// quotient infinite, which the upper limit brings to 700.
TEST_F(WindowsTest, PlaceWindowSizesTheCardToItsMonitor) {
  struct Case {
    const char* name;
    // The primary monitor counts only when the current one is absent or its query fails.
    std::optional<Monitor> current, primary;
    std::set<std::string> failing;
    // Monitor queries leave no log entries, so only the sizing and centring appear here.
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"1080 at 1: lowered to 700",
       monitor(1080, 1.0),
       std::nullopt,
       {},
       {"welcome: set_size 420x700", "welcome: centre"}},
      {"768 at 1.25: 536.4",
       monitor(768, 1.25),
       std::nullopt,
       {},
       {"welcome: set_size 420x536.4", "welcome: centre"}},
      {"480 at 1: raised to 420",
       monitor(480, 1.0),
       std::nullopt,
       {},
       {"welcome: set_size 420x420", "welcome: centre"}},
      {"no current monitor: the primary",
       std::nullopt,
       monitor(900, 1.0),
       {},
       {"welcome: set_size 420x700", "welcome: centre"}},
      {"a failing current monitor counts as none",
       monitor(1080, 1.0),
       monitor(600, 1.0),
       {"current_monitor"},
       {"welcome: set_size 420x522", "welcome: centre"}},
      {"no monitor at all: nothing changes", std::nullopt, std::nullopt, {}, {}},
      {"both queries fail",
       monitor(1080, 1.0),
       std::nullopt,
       {"current_monitor", "primary_monitor"},
       {}},
      {"a failed size still centres",
       monitor(1080, 1.0),
       std::nullopt,
       {"set_size"},
       {"welcome: set_size 420x700", "welcome: centre"}},
      {"a zero scale is clamped too",
       monitor(1080, 0.0),
       std::nullopt,
       {},
       {"welcome: set_size 420x700", "welcome: centre"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvo::testing::TempDir d;
    platform::fake::FakePlatform f{d.str()};
    App a{f.platform()};
    ASSERT_TRUE(create_welcome_window(a).ok());
    auto* w = f.host.fake_window("welcome");
    w->monitor = c.current;
    w->primary = c.primary;
    w->failing = c.failing;
    // Drops the entry from building the window, leaving only what place_window does.
    f.log.clear();
    place_window(*w);
    EXPECT_EQ(f.log.entries(), c.ops);
  }
}

}  // namespace
}  // namespace tarvo::app
