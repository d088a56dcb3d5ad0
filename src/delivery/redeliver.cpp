/*
 * Delivers Coop snips into other windows, singly, as rounds of a batch, or again to a recorded
 * application. A picture goes from its file to the clipboard, the target gets the focus, the paste
 * chord is sent and a verdict is recorded; text goes through deliver_text and is then retired. A
 * batch calls prepare_deliver_many once, deliver_many_round for each id, refocus_deliver_many
 * whenever the target must get the focus back, and end_deliver_many last. Its ManyPlan carries the
 * window, tier and verdict between those calls.
 */
#include "delivery/redeliver.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "coop/file_io.h"
#include "coop/index_file.h"
#include "coop/lookups.h"
#include "coop/outcomes.h"
#include "coop/snip_files.h"
#include "delivery/classify.h"
#include "delivery/clipboard.h"
#include "delivery/destinations.h"
#include "delivery/focus_input.h"
#include "delivery/stamp.h"
#include "perch/notes.h"
#include "perch/session.h"
#include "platform/platform.h"
#include "settings/coaching.h"
#include "settings/foreground.h"
#include "util/log.h"
#include "util/png.h"

namespace tarvo::delivery {
namespace {

namespace fs = std::filesystem;
using coop::SnipKind;
using coop::SnipOutcome;
using platform::WindowId;

constexpr const char* kNoTarget = "no target window in focus";
constexpr const char* kNoPaste = "that app can't take a paste \u2014 click a text field first";
constexpr const char* kNotInCoop = "snip not found in the Coop";
// A target that reads the clipboard only when it pastes is given this long to
// fetch one round before the next round replaces it.
constexpr uint64_t kRoundFetchMs = 1000;

// Where a paste goes and under which rule. An executable that cannot be named leaves exe empty and
// the tier at Ask.
struct Target {
  WindowId window = 0;
  std::optional<std::string> exe;
  DestinationTier tier = DestinationTier::Ask;
};

Target target_of(app::App& app, WindowId w) {
  Target t;
  t.window = w;
  t.exe = window_exe_name(app, w);
  t.tier = t.exe ? destination_tier(app, *t.exe) : DestinationTier::Ask;
  return t;
}

// The window in front since before the program started counts, though no
// switch to it was seen.
std::optional<WindowId> last_target(app::App& app) {
  WindowId w = settings::known_foreign_window(app);
  if (w == 0) return std::nullopt;
  return w;
}

// The settled field of a smart target; an error names why it is refused.
Status check_field(app::App& app, const std::string& display) {
  // Waits first, because a field may read as a code field or as no field for a moment after the
  // focus returns.
  FocusReading r = wait_focus_settled(app);
  switch (r.kind) {
    case FocusKind::TextField:
      return Status();
    case FocusKind::CodeField:
      return err(fmt::format("that's a code field \u2014 click into {}'s chat box first", display));
    case FocusKind::Terminal:
      return err("that's a terminal \u2014 click a text field first");
    case FocusKind::NoTextField:
      break;
  }
  return err(fmt::format("couldn't find a text field in {} \u2014 click one first", display));
}

std::string display_of(app::App& app, const std::optional<std::string>& exe) {
  return exe ? app_display_name(app, *exe) : std::string("that app");
}

// Called only for a Delivered verdict. Does nothing when the Coop has no delivery details for the
// snip.
void stamp_after(app::App& app, const std::string& id) {
  std::optional<coop::DeliveryInfo> info = coop::snip_delivery_info(app, id);
  if (info)
    stamp_context(app, info->source, std::nullopt, info->method, info->edited, std::nullopt);
}

// The snip's image on the clipboard: before the paste, and once more when
// another program took the clipboard before it.
Status put_snip_image(app::App& app, const std::string& id) {
  // The file is read and decoded afresh on each call, so the second write needs nothing kept from
  // the first.
  std::optional<std::string> path = coop::snip_image_path(app, id);
  if (!path) return err(kNotInCoop);
  Result<platform::Image> img = read_image_file(app, *path);
  if (!img) return err(img.error());
  if (!put_shared_image_on_clipboard(app, std::make_shared<const platform::Image>(std::move(*img))))
    return err(kClipboardBusy);
  return Status();
}

// From the image file to the recorded verdict, into one window.
//   shown: the application name the refusals use.
//   recorded: the target written with the verdict; none keeps the stored one.
Result<SnipOutcome> paste_image(app::App& app, const std::string& id, const Target& t,
                                const std::string& shown,
                                const std::optional<std::string>& recorded) {
  // The picture is loaded before the focus moves: a missing or unreadable file fails without
  // bringing the target forward.
  if (Status s = put_snip_image(app, id); !s) return err(s.error());
  if (Status s = restore_origin_focus(app, t.window); !s) return err(s.error());
  // Refused before the chord is sent. By now the clipboard already holds the picture, and it stays
  // there.
  if (is_terminal_window(app, t.window, t.exe)) return err(kTerminalRefusal);
  // Only a Smart target has its field examined; Ask and Always are pasted into as they are.
  if (t.tier == DestinationTier::Smart)
    if (Status s = check_field(app, shown); !s) return err(s.error());
  app.clock().sleep_ms(kPastePauseMs);
  if (Status s = send_paste_of_own_write(app, [&] { return put_snip_image(app, id); }); !s)
    return err(s.error());
  // Must follow the paste, as it waits for the target to fetch the picture before it sends Escape.
  let_go_of_pasted_picture(app, t.exe);
  SnipOutcome verdict = landing_verdict(app, t.tier, t.exe);
  // An error from here means that the verdict could not be recorded; the paste itself has already
  // gone out.
  if (Status s = coop::set_snip_outcome(app, id, verdict, recorded); !s) return err(s.error());
  return verdict;
}

// One image round of a batch into the target that has the focus. The next
// round must not replace this one before the target read it.
Status paste_image_round(app::App& app, const Target& t,
                         std::shared_ptr<const platform::Image> image) {
  // Does not move the focus: refocus_deliver_many must have brought the window to the front. The
  // image is shared, so writing it a second time needs no further read or decode.
  if (is_terminal_window(app, t.window, t.exe)) return err(kTerminalRefusal);
  if (!put_shared_image_on_clipboard(app, image)) return err(kClipboardBusy);
  if (Status s = send_paste_of_own_write(app,
                                         [&] {
                                           return put_shared_image_on_clipboard(app, image)
                                                      ? Status()
                                                      : err(kClipboardBusy);
                                         });
      !s)
    return s;
  platform::need(app.platform().clipboard, "clipboard").wait_fetched(kRoundFetchMs);
  let_go_of_pasted_picture(app, t.exe);
  return Status();
}

// The tier is not consulted for text, so a target set to Never still receives it.
Status type_text_round(app::App& app, const std::string& id, WindowId window) {
  std::optional<std::string> path = coop::snip_text_path(app, id);
  if (!path) return err(kNotInCoop);
  Result<std::string> text = read_text_file(app, *path);
  if (!text) return err(text.error());
  if (Status s = restore_origin_focus(app, window); !s) return s;
  if (Status s = deliver_text(app, window, *text); !s) return s;
  // Still a success for the caller: the text is in the target, and an error would report it as not
  // delivered. The note tells the user that the record is behind.
  if (Status s = coop::retire_delivered(app, id); !s) {
    err_line("Tarvo coop_deliver (text): retire failed: {}", s.error());
    perch::perch_note(app, "<span class=\"bad\">Delivered, but the Coop lost track of it</span>");
  }
  return Status();
}

}  // namespace

// Serves pictures as well as text, since the string holds raw bytes. Only files under the Coop's
// root are read.
Result<std::string> read_text_file(app::App& app, const std::string& path) {
  Result<fs::path> root = coop::coop_root(app);
  if (!root) return err(root.error());
  std::string out;
  // Cleared so that a zero after a failed read means the path was refused, not that a system call
  // failed. A value left from earlier work would give a wrong reason.
  errno = 0;
  switch (coop::read_snip_file(*root, path, out)) {
    case coop::ReadStatus::Ok:
      return out;
    case coop::ReadStatus::Missing:
      return err(fmt::format("couldn't open {}: it is gone", path));
    case coop::ReadStatus::NotRegular:
      return err(fmt::format("couldn't open {}: not a file in the Coop's folders", path));
    case coop::ReadStatus::Failed:
      break;
  }
  if (errno == 0) return err(fmt::format("couldn't read {}: not in the Coop's folders", path));
  return err(fmt::format("couldn't read {}: {}", path, std::strerror(errno)));
}

Result<platform::Image> read_image_file(app::App& app, const std::string& path) {
  Result<std::string> bytes = read_text_file(app, path);
  if (!bytes) return err(bytes.error());
  return png::decode_rgba(*bytes);
}

// Judged from the tier and the application, not from watching the paste. Smart gives Delivered
// because its field was checked; Always gives Delivered except for a browser or an unknown
// executable; Ask and Never give Unconfirmed. Never gets this far only in a batch of text alone.
SnipOutcome landing_verdict(app::App& app, DestinationTier tier,
                            const std::optional<std::string>& exe) {
  if (tier == DestinationTier::Smart) return SnipOutcome::Delivered;
  if (tier == DestinationTier::Always && exe && !is_browser(app, *exe))
    return SnipOutcome::Delivered;
  return SnipOutcome::Unconfirmed;
}

Status deliver_coop_snip(app::App& app, const std::string& id) {
  perch::touch_session(app);
  std::optional<WindowId> w = last_target(app);
  if (!w) return err(kNoTarget);
  Target t = target_of(app, *w);
  // Refused before the clipboard or the focus is touched.
  if (t.tier == DestinationTier::Never) return err(kNoPaste);
  Result<SnipOutcome> verdict = paste_image(app, id, t, display_of(app, t.exe), t.exe);
  if (!verdict) return err(verdict.error());
  // An Unconfirmed paste still returns success, but it is neither stamped nor counted as a clean
  // delivery.
  if (*verdict == SnipOutcome::Delivered) {
    stamp_after(app, id);
    settings::count_clean_delivery(app);
  }
  return Status();
}

Status coop_deliver(app::App& app, const std::string& id) {
  // Anything not known to be text takes the image path, which reports a snip it cannot find.
  if (coop::snip_kind(app, id) != SnipKind::Text) return deliver_coop_snip(app, id);
  perch::touch_session(app);
  std::optional<WindowId> w = last_target(app);
  if (!w) return err(kNoTarget);
  return type_text_round(app, id, *w);
}

// Fixes the target for the whole batch, so later rounds go to the same window even if the user
// switches meanwhile. Fails before any round is sent when there is no target or it refuses.
Result<ManyPlan> prepare_deliver_many(app::App& app, const std::vector<std::string>& ids) {
  std::optional<WindowId> w = last_target(app);
  if (!w) return err(kNoTarget);
  Target t = target_of(app, *w);
  ManyPlan plan;
  plan.window = t.window;
  plan.exe = t.exe;
  plan.tier = t.tier;
  // One picture is enough to make the tier and field checks apply, so the search stops at the
  // first.
  for (const std::string& id : ids)
    if (coop::snip_kind(app, id) != SnipKind::Text) {
      plan.has_image = true;
      break;
    }
  if (plan.has_image && t.tier == DestinationTier::Never) return err(kNoPaste);
  if (Status s = refocus_deliver_many(app, plan); !s) return err(s.error());
  // Worked out once, as neither the tier nor the executable changes within a plan.
  plan.verdict = landing_verdict(app, t.tier, t.exe);
  return plan;
}

Status refocus_deliver_many(app::App& app, const ManyPlan& plan) {
  if (Status s = restore_origin_focus(app, plan.window); !s) return s;
  // A batch of text alone skips the field check: deliver_text chooses by itself between typing and
  // pasting.
  if (plan.has_image && plan.tier == DestinationTier::Smart)
    if (Status s = check_field(app, display_of(app, plan.exe)); !s) return s;
  return Status();
}

// Skipped means that the round's own file could not be had, so nothing was sent and the next one
// may still work. Stop means that the target or the clipboard failed, which would probably hit the
// following rounds too.
RoundResult deliver_many_round(app::App& app, const ManyPlan& plan, const std::string& id) {
  if (coop::snip_kind(app, id) == SnipKind::Text) {
    std::optional<std::string> path = coop::snip_text_path(app, id);
    if (!path) return RoundResult::Skipped;
    Result<std::string> text = read_text_file(app, *path);
    if (!text) return RoundResult::Skipped;
    if (!deliver_text(app, plan.window, *text)) return RoundResult::Stop;
    // Only logged: the text has arrived, so the round counts as delivered.
    if (Status s = coop::retire_delivered(app, id); !s)
      err_line("Tarvo coop_deliver_many: text round {} typed but retire failed: {}", id, s.error());
    return RoundResult::Delivered;
  }
  std::optional<std::string> path = coop::snip_image_path(app, id);
  if (!path) return RoundResult::Skipped;
  Result<platform::Image> img = read_image_file(app, *path);
  if (!img) return RoundResult::Skipped;
  Target t;
  t.window = plan.window;
  t.exe = plan.exe;
  t.tier = plan.tier;
  // On Stop the outcome is left as it was, because it is written only after the paste.
  if (!paste_image_round(app, t, std::make_shared<const platform::Image>(std::move(*img))))
    return RoundResult::Stop;
  (void)coop::set_snip_outcome(app, id, plan.verdict, plan.exe);
  if (plan.verdict == SnipOutcome::Delivered) stamp_after(app, id);
  return RoundResult::Delivered;
}

// Counts once for a batch, not once for each round: five delivered rounds add one clean delivery,
// and none delivered add nothing.
void end_deliver_many(app::App& app, const ManyPlan& plan, uint64_t count) {
  if (count > 0 && plan.verdict == SnipOutcome::Delivered) settings::count_clean_delivery(app);
}

// Goes to the application recorded with the snip, not to the window last used. The paste updates
// the verdict but, unlike deliver_coop_snip, adds no stamp and no clean delivery.
Status coop_resend(app::App& app, const std::string& id) {
  perch::touch_session(app);
  std::optional<std::string> recorded = coop::snip_target(app, id);
  if (!recorded) return err("this snip has no recorded destination");
  AppWindowSearch search{*recorded, std::nullopt};
  // match_app_window fills search.found, and a false answer from it ends the walk over the
  // windows.
  for (WindowId w : platform::need(app.platform().windows, "window queries").toplevel_windows())
    if (!match_app_window(app, w, search)) break;
  const std::string shown = app_display_name(app, *recorded);
  if (!search.found) return err(fmt::format("{} isn't open right now", shown));
  Target t;
  t.window = *search.found;
  t.exe = recorded;
  // Today's rule applies, which may differ from the one in force at the first delivery.
  t.tier = destination_tier(app, *recorded);
  if (t.tier == DestinationTier::Never) return err(kNoPaste);
  Result<SnipOutcome> verdict = paste_image(app, id, t, shown, recorded);
  if (!verdict) return err(verdict.error());
  return Status();
}

// Turns the user's word on whether a snip landed into a rule for its application and a corrected
// verdict for the snip.
Status coop_teach(app::App& app, const std::string& id, bool landed) {
  perch::touch_session(app);
  std::optional<std::string> recorded = coop::snip_target(app, id);
  if (!recorded) return err("this snip has no recorded destination");
  std::optional<std::string> rule;
  // Not landed gives "never", a terminal "smart" and other applications "always". A browser that
  // took the paste gets no new rule: one page accepting it says nothing of the next, and
  // landing_verdict would not trust "always" for a browser anyway.
  if (!landed)
    rule = "never";
  else if (is_browser(app, *recorded))
    rule.reset();
  else if (is_terminal_app(app, *recorded))
    rule = "smart";
  else
    rule = "always";
  // The rule is stored first; if that fails, the snip's outcome stays unchanged.
  if (rule)
    if (Status s = set_destination(app, *recorded, *rule); !s) return s;
  // No target is passed, so the recorded one is kept and the snip can still be sent again.
  return coop::set_snip_outcome(
      app, id, landed ? SnipOutcome::Delivered : SnipOutcome::Undeliverable, std::nullopt);
}

}  // namespace tarvo::delivery
