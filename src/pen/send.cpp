#include "pen/send.h"

#include <fmt/format.h>

#include "capture/backdrop.h"
#include "capture/courier.h"
#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "capture/screen.h"
#include "capture/snip_flags.h"
#include "coop/enqueue.h"
#include "coop/lookups.h"
#include "coop/outcomes.h"
#include "delivery/clipboard.h"
#include "delivery/deliver.h"
#include "delivery/redeliver.h"
#include "delivery/tiers.h"
#include "pen/pen_hold.h"
#include "perch/notes.h"
#include "perch/session.h"
#include "util/html_escape.h"
#include "util/jpeg.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::pen {
namespace {

platform::Image marked_copy(const PenHold& hold, const std::vector<Mark>& marks) {
  platform::Image out = hold.image;
  render_marks(out, marks);
  return out;
}

// The pen layer is gone by the time an exit fails, and the page only logs a
// rejected call: the perch tells the user.
Status told(app::App& app, Status s) {
  // The text can carry an app's name or a path: never markup.
  if (!s) perch::perch_note(app, html_escape(s.error()));
  return s;
}

std::optional<std::string> origin_exe(app::App& app, const PenHold& hold) {
  if (!hold.origin_window) return std::nullopt;
  return delivery::window_exe_name(app, *hold.origin_window);
}

// A snip opened from the Coop: the marked copy becomes a new waiting entry
// paired with the stored one.
Result<std::string> store_edit(app::App& app, const platform::Image& marked, const PenHold& hold) {
  return coop::enqueue_pen_edit(app, marked, *hold.coop_id, coop::SnipOutcome::Gathered);
}

// Steps of opening the editor that, failing, give the pen up again.
Status open_editor(app::App& app, const std::string& id) {
  std::optional<std::string> path = coop::pen_edit_source(app, id);
  if (!path) return err("snip not found in the Coop");
  Result<platform::Image> image = delivery::read_image_file(app, *path);
  if (!image) return err(image.error());

  PenHold hold;
  hold.token = next_pen_token();
  if (Result<std::string> jpeg = encode_pen_image(*image)) hold.jpeg = std::move(*jpeg);
  hold.image = std::move(*image);
  hold.coop_id = id;
  hold.caught = true;
  hold.method = coop::CaptureMethod::Fast;
  const uint64_t token = hold.token;
  const uint32_t width = hold.image.width, height = hold.image.height;
  app.state<PenState>().lock()->held = std::move(hold);
  capture::snip_flags().generation.fetch_add(1);

  platform::Window* w = app.host().window(capture::kOverlay);
  if (w == nullptr) return err("overlay window missing");
  Result<platform::Monitor> m =
      capture::resolve_capture_monitor(app, capture::monitor_under_cursor(app));
  if (!m) return err(m.error());
  // A close request hides the overlay; the editor brings it back.
  if (Result<bool> visible = w->is_visible(); visible && !*visible)
    if (Status s = w->show(); !s) return s;
  // Nothing composites: the editor shows over the screen as it is now,
  // taken while the overlay is still parked. Without that picture it shows
  // over black, as before.
  if (!capture::overlay_may_lie_clear(app)) {
    Result<capture::MonitorCapture> behind = capture::capture_monitor(app, *m);
    Result<std::string> jpeg =
        behind ? capture::encode_freeze_frame(behind->image) : Result<std::string>(err(""));
    if (behind && jpeg) {
      app.state<PenState>().with([&](PenState& s) {
        if (s.held && s.held->token == token) s.held->backdrop = std::move(*jpeg);
      });
    } else {
      err_line("Tarvo: the pen's editor has no picture of the screen behind it: {}",
               behind ? jpeg.error() : behind.error());
    }
  }
  if (Status s = w->set_position(m->position); !s) return s;
  Result<double> scale = w->scale_factor();
  if (!scale) return err(scale.error());
  const double q = *scale > 0 ? *scale : 1.0;
  if (Status s = w->set_size({m->size.width / q, m->size.height / q}); !s) return s;
  if (Status s = w->set_ignore_cursor_events(false); !s) return s;
  capture::keep_overlay_topmost(app);
  capture::overlay_page_drawn();
  Status shown = w->eval(fmt::format("window.__tarvoPenEdit && window.__tarvoPenEdit({}, {}, {})",
                                     script_literal(pen_image_url(app, token)), width, height));
  show_pen_backdrop(app, *w, token);
  return shown;
}

}  // namespace

Result<std::string> encode_pen_image(const platform::Image& image) {
  return encode_jpeg(image, 85);
}

Status pen_send(app::App& app, const std::vector<Mark>& marks, std::optional<bool> stamp) {
  std::optional<PenHold> hold = take_caught_pen(app);
  if (!hold) return err(kNothingHeld);
  perch::touch_session(app);
  platform::Image marked = marked_copy(*hold, marks);
  hide_pen(app);

  if (!hold->coop_id) {
    // With the original, the Coop records a pen pair and the stamp says edit.
    delivery::DeliveryResult r = delivery::deliver_snip(
        app, std::move(marked), hold->origin_window, hold->gathered, hold->source,
        hold->source_title, false, false, hold->method, std::move(hold->image), stamp);
    // A snip that went to the Coop left the keyboard with the editor.
    focus_hand_back(app);
    capture::fly_and_note(app, r.flight, r.landed_window, r.note);
    follow_if_armed(app, "return");
    return Status();
  }

  capture::park_overlay(app, "pen-send-coop-edit");
  (void)delivery::put_image_on_clipboard(app, marked);
  Result<std::string> id = store_edit(app, marked, *hold);
  Status sent = id ? delivery::coop_deliver(app, *id) : Status(err(id.error()));
  focus_hand_back(app);
  return told(app, sent);
}

Status pen_coop(app::App& app, const std::vector<Mark>& marks,
                const std::optional<std::string>& dest) {
  std::optional<PenHold> hold = take_caught_pen(app);
  if (!hold) return err(kNothingHeld);
  perch::touch_session(app);
  const bool archive = dest == "archive";
  platform::Image marked = marked_copy(*hold, marks);
  hide_pen(app);
  (void)delivery::put_image_on_clipboard(app, marked);

  if (hold->coop_id) {
    Result<std::string> id = store_edit(app, marked, *hold);
    if (!id) return told(app, err(id.error()));
    if (archive)
      if (Status s = coop::coop_archive(app, *id); !s) return told(app, s);
    focus_hand_back(app);
    capture::park_overlay(app, "pen-coop-edit");
    return Status();
  }

  std::optional<std::string> target = origin_exe(app, *hold);
  std::optional<std::string> source = hold->source ? hold->source : target;
  if (archive) {
    Result<std::string> id = coop::record_postmark(app, marked, source, target,
                                                   coop::SnipOutcome::Gathered, hold->method);
    if (!id) return told(app, err(id.error()));
    focus_hand_back(app);
    follow_if_armed(app, "resume");
    return Status();
  }
  // A failed store is answered, and the courier does not fly to a Coop that
  // does not hold the snip.
  if (Status s = coop::enqueue_pen_pair(app, marked, hold->image, source, target,
                                        coop::SnipOutcome::Gathered, hold->method);
      !s) {
    focus_hand_back(app);
    capture::park_overlay(app, "pen-coop-failed");
    follow_if_armed(app, "resume");
    return told(app, s);
  }
  focus_hand_back(app);
  capture::fly_and_note(app, "coop", std::nullopt, std::nullopt);
  follow_if_armed(app, "resume");
  return Status();
}

Status pen_edit_coop(app::App& app, const std::string& id) {
  capture::SnipFlags& f = capture::snip_flags();
  if (f.snipping.exchange(true)) return err("a snip is already in progress");
  flush_pen(app);
  f.snipping = true;  // flushing may clear it; the editor holds the screen from here
  perch::touch_session(app);
  Status opened = open_editor(app, id);
  if (!opened) {
    app.state<PenState>().lock()->held.reset();
    f.snipping = false;
    release_editor_keys(app);
    focus_hand_back(app);
    capture::park_overlay(app, "pen-edit-open-failed");
    return opened;
  }
  take_editor_keys(app);
  return Status();
}

}  // namespace tarvo::pen
