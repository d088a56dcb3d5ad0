/*
 * Takes one fresh cut through a chain of checks towards a Ctrl+V in its origin window, and turns
 * off to the Coop at the first check that fails. A Road carries what each exit needs to record the
 * snip, and each exit records it once. Where an exit also fills the clipboard, that comes before
 * the record, which has to know whether the image is already there. The result tells the caller
 * which flight to show and what note goes with it.
 */
#include "delivery/deliver.h"

#include "coop/enqueue.h"
#include "coop/events.h"
#include "delivery/classify.h"
#include "delivery/clipboard.h"
#include "delivery/focus_input.h"
#include "delivery/redeliver.h"
#include "delivery/stamp.h"
#include "delivery/tiers.h"
#include "perch/save_failures.h"
#include "platform/platform.h"
#include "settings/coaching.h"
#include "util/log.h"

namespace tarvo::delivery {
namespace {

using coop::SnipOutcome;

constexpr uint64_t kSmartRereadMs = 80;
constexpr uint64_t kPasteServeWaitMs = 150;

// The hub's taskbar entry asks for the user's attention; no hub, no request.
void request_attention(app::App& app) {
  platform::Host* host = app.platform().host;
  if (host == nullptr) return;
  if (platform::Window* coop = host->window("coop")) (void)coop->request_user_attention();
}

// Lives no longer than one deliver_snip call: app is a reference, and original points into that
// call's own parameter.
struct Road {
  app::App& app;
  std::shared_ptr<const platform::Image> image;  // shared with the clipboard, never copied
  std::optional<std::string> source;             // as recorded
  std::optional<std::string> target;
  coop::CaptureMethod method;
  const platform::Image* original;

  // Records the snip and answers whether the Coop kept it. When it kept
  // nothing (it says why itself), the snip must not be lost: it goes on the
  // clipboard unless it is there already.
  bool record(SnipOutcome outcome, bool on_clipboard) {
    Status s = record_outcome(app, *image, source, target, outcome, method, original);
    if (s) return true;
    if (on_clipboard) return false;
    if (clip())
      err_line("Tarvo: the Coop did not keep the snip, so it was put on the clipboard");
    else
      err_line("Tarvo: the Coop did not keep the snip, and the clipboard refused it too");
    // False even when the clipboard took the image: the answer is about the Coop alone, and
    // callers turn it into the "clipboard" result.
    return false;
  }

  bool clip() { return put_shared_image_on_clipboard(app, image); }
};

}  // namespace

Status record_outcome(app::App& app, const platform::Image& image,
                      std::optional<std::string> source, std::optional<std::string> target,
                      coop::SnipOutcome outcome, coop::CaptureMethod method,
                      const platform::Image* original) {
  // Logged before the store is tried, so a snip the Coop fails to keep still has its capture
  // event.
  coop::append_capture_event(app, method, outcome);
  if (original != nullptr)
    return coop::enqueue_pen_pair(app, image, *original, std::move(source), std::move(target),
                                  outcome, method);
  return coop::enqueue_snip(app, image, std::move(source), std::move(target), outcome, method);
}

DeliveryResult deliver_snip(app::App& app, platform::Image image,
                            std::optional<platform::WindowId> origin, bool gathered,
                            std::optional<std::string> source, std::optional<std::string> title,
                            bool full_screen, bool divert, coop::CaptureMethod method,
                            std::optional<platform::Image> original, std::optional<bool> stamp) {
  // Window id 0 counts as no origin, so past the origin check below *origin is never zero.
  if (origin && *origin == 0) origin.reset();
  const std::optional<std::string> exe = origin ? window_exe_name(app, *origin) : std::nullopt;
  std::optional<std::string> recorded_source;
  // A cut over app A, started from app B, records A as source and B as target. Without a given
  // source, B is both; a full-screen cut records no source but keeps its target.
  if (!full_screen) recorded_source = source ? source : exe;
  Road road{app,
            std::make_shared<const platform::Image>(std::move(image)),
            recorded_source,
            exe,
            method,
            original ? &*original : nullptr};
  // The outcome for exits short of a paste. A diverted cut is recorded as Gathered whatever this
  // says.
  const SnipOutcome fallback = gathered ? SnipOutcome::Gathered : SnipOutcome::Undeliverable;
  const DeliveryResult to_coop{"coop", std::nullopt, std::nullopt};
  // Nothing flies into a Coop that did not keep the snip: the user is told
  // where it is instead.
  const DeliveryResult kept_nowhere{"clipboard", std::nullopt,
                                    perch::save_failure_text(perch::SaveKind::Snip)};
  auto to_coop_if = [&](bool kept) { return kept ? to_coop : kept_nowhere; };

  if (divert) {
    bool on = road.clip();
    return to_coop_if(road.record(SnipOutcome::Gathered, on));
  }

  if (!origin) {
    err_line("Tarvo: no origin window recorded; routing to the Coop");
    bool on = road.clip();
    return to_coop_if(road.record(fallback, on));
  }

  // An origin whose executable is unknown gets Ask, so Never and Smart imply that exe has a value;
  // the *exe uses below rely on that.
  const DestinationTier tier = exe ? destination_tier(app, *exe) : DestinationTier::Ask;

  if (tier == DestinationTier::Never) {
    out_line("Tarvo: {} is a Never destination, routing to the Coop", *exe);
    // The clipboard keeps what the user had on it, unless the Coop fails and record falls back to
    // it.
    bool kept = road.record(fallback, false);
    (void)platform::need(app.platform().windows, "windows").set_foreground(*origin);
    if (!kept) return kept_nowhere;
    DeliveryResult r = to_coop;
    if (!gathered) {
      r.note =
          fmt::format("{} is a no-fly zone \u2014 snip's in the Coop", app_display_name(app, *exe));
      request_attention(app);
    }
    return r;
  }

  // Focus must be back before the checks below: the Smart reading looks at whatever holds the
  // focus now, and Ctrl+V goes there too.
  if (Status s = restore_origin_focus(app, origin); !s) {
    err_line("Tarvo: origin did not regain focus; routing to the Coop");
    bool on = road.clip();
    return to_coop_if(road.record(fallback, on));
  }

  // No tier sends Ctrl+V to a terminal: there it is a literal ^V.
  if (is_terminal_window(app, *origin, exe)) {
    bool on = road.clip();
    if (!road.record(fallback, on)) return kept_nowhere;
    DeliveryResult r = to_coop;
    if (!gathered) {
      r.note = "That was a terminal \u2014 snip's on your clipboard and in the Coop";
      request_attention(app);
    }
    return r;
  }

  // Only Smart asks what kind of element has the focus; the other tiers that get this far paste
  // without asking.
  if (tier == DestinationTier::Smart) {
    FocusReading reading = classify_focus(app);
    // A failed reading also gives NoTextField, so that verdict gets a second try, while CodeField
    // and Terminal stand at once. With both readings at their 300 ms limit, this costs about 680
    // ms.
    if (reading.kind == FocusKind::NoTextField) {
      app.clock().sleep_ms(kSmartRereadMs);
      reading = classify_focus(app);
    }
    if (reading.kind != FocusKind::TextField) {
      bool on = road.clip();
      if (!road.record(fallback, on)) return kept_nowhere;
      DeliveryResult r = to_coop;
      if (!gathered) {
        if (reading.kind == FocusKind::CodeField)
          r.note = "That was a code field \u2014 snip's on your clipboard and in the Coop";
        else if (reading.kind == FocusKind::Terminal)
          r.note = "That was a terminal \u2014 snip's on your clipboard and in the Coop";
        else
          r.note = fmt::format(
              "Couldn't spot a text field in {} \u2014 it's on your clipboard and in the Coop",
              app_display_name(app, *exe));
        request_attention(app);
      }
      return r;
    }
  }

  if (!road.clip()) {
    err_line("Tarvo: clipboard refused the image, routing to the Coop");
    // Passing false gives the clipboard one more round of attempts if the Coop does not keep the
    // snip either.
    return to_coop_if(road.record(fallback, false));
  }

  // The callback lets the paste step write the same shared image again, and turns clip's bool into
  // a Status.
  if (Status s = send_paste_of_own_write(
          app, [&] { return road.clip() ? Status() : err("the clipboard refused the image"); });
      !s) {
    err_line("Tarvo paste failed, routing to the Coop: {}", s.error());
    return to_coop_if(road.record(fallback, true));
  }

  // The Coop's save is heavy work; the target's paste is served first.
  platform::need(app.platform().clipboard, "clipboard").wait_served(kPasteServeWaitMs);
  let_go_of_pasted_picture(app, exe);

  // A Ctrl+V that was sent is no proof of landing: any verdict but Delivered is recorded as
  // Unconfirmed.
  const bool delivered = landing_verdict(app, tier, exe) == SnipOutcome::Delivered;
  if (!delivered) {
    // The answer does not change the result: the paste went out and the image was put on the
    // clipboard, so the flight reports the landing even if the Coop kept nothing.
    road.record(SnipOutcome::Unconfirmed, true);
    return {"unsure", origin, std::nullopt};
  }
  road.record(SnipOutcome::Delivered, true);
  // Reached only by a confirmed landing, so an unsure paste is neither counted as clean nor
  // stamped.
  settings::count_clean_delivery(app);
  stamp_context(app, source, title, method, original.has_value(), stamp);
  return {"land", origin, std::nullopt};
}

}  // namespace tarvo::delivery
