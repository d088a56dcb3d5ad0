/*
 * Checks what the Coop is told about the window a delivery would go to: whether it can take one,
 * its display name, and the kind of field or the reason against it. Each test aims at a window,
 * sets what the focus cache last saw and polls. Polling must leave the desktop alone, so the log
 * is checked for focus searches and window switches.
 */
#include "delivery/target_query.h"

#include <gtest/gtest.h>

#include "delivery/smart_aim.h"
#include "delivery_world.h"
#include "settings/foreground.h"

namespace tarvo::delivery {
namespace {

using namespace testing;

struct TargetWorld : DeliveryWorld {
  TargetWorld() {
    app.manage<SmartAimCache>({});
    windows.add_window({kHub, 4242, "C:\\Tarvo\\tarvo.exe", "Coop", std::nullopt, true});
    add(kCode2, 16, "C:\\Apps\\cursor.exe", "other");
    add(kOdd, 17, "", "?");
  }
  ~TargetWorld() { settings::reset_last_foreign_window(); }
  static constexpr platform::WindowId kHub = 0x42, kCode2 = 0xC2, kOdd = 0x9A;

  // Records the window as the last foreign one and also puts it in front. The tests do just one of
  // the two where the hub has to keep the foreground.
  void aim(platform::WindowId w) {
    settings::foreground_event_callback(app, w);
    windows.set_foreground_window(w);
  }
  // The process id decides whether the sighting counts: 12 is accepted for Code, 99 is not.
  void focused(uint32_t pid, const char* type, const char* name) {
    focus.sighting = platform::FocusSighting{element(type, name), pid};
  }
  DeliverTarget poll() { return coop_deliver_target(app); }
};

TEST(DeliverTarget, ByTierWithNullsWritten) {
  TargetWorld w;
  EXPECT_EQ(deliver_target_json(w.poll()),
            R"({"has_target":false,"name":"","no_fly":false,"field":null,"blocked":null})");
  w.aim(kFiles);
  // A never destination is still named, with no_fly set, so it can be told apart from having no
  // window at all.
  EXPECT_EQ(w.poll(), (DeliverTarget{false, "Explorer", true, std::nullopt, std::nullopt}));
  w.aim(kSlack);
  EXPECT_EQ(w.poll(), (DeliverTarget{true, "Slack", false, std::nullopt, std::nullopt}));
  w.aim(TargetWorld::kOdd);
  EXPECT_EQ(w.poll(), (DeliverTarget{true, "that window", false, std::nullopt, std::nullopt}));
}

TEST(DeliverTarget, SmartAnswersFromTheFocusCacheThenFromTheAim) {
  TargetWorld w;
  w.aim(kCode);
  w.focused(12, "Edit", "Team Chat input");
  EXPECT_EQ(w.poll(), (DeliverTarget{true, "Code", false, "chat box", std::nullopt}));
  // The user clicks the hub: the last aim at the same window answers.
  w.windows.set_foreground_window(TargetWorld::kHub);
  w.focused(4242, "Edit", "Search");
  EXPECT_EQ(w.poll(), (DeliverTarget{true, "Code", false, "chat box", std::nullopt}));
  // Another smart target while the hub keeps the foreground: not known yet.
  settings::foreground_event_callback(w.app, TargetWorld::kCode2);
  EXPECT_EQ(w.poll(), (DeliverTarget{false, "Cursor", false, std::nullopt, "unknown"}));

  struct Case {
    const char* type;
    const char* name;
    DeliverTarget want;
  } cases[] = {
      {"Edit", "Message", {true, "Code", false, "text field", std::nullopt}},
      {"Terminal", "", {false, "Code", false, std::nullopt, "terminal"}},
      {"Edit", "Editor content", {false, "Code", false, std::nullopt, "code"}},
      {"Button", "Run", {false, "Code", false, std::nullopt, "unknown"}},
  };
  for (const Case& c : cases) {
    w.aim(kCode);
    w.focused(12, c.type, c.name);
    EXPECT_EQ(w.poll(), c.want) << c.name;
  }
  // Focus seen in another process says nothing of the target's field.
  w.focused(99, "Edit", "Message");
  EXPECT_EQ(w.poll(), (DeliverTarget{false, "Code", false, std::nullopt, "unknown"}));
  // The polls never search the focused element.
  EXPECT_EQ(w.fake.log.count("focus: read"), 0u);
  EXPECT_EQ(w.fake.log.count("windows.set_foreground"), 0u);
}

}  // namespace
}  // namespace tarvo::delivery
