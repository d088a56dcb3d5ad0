#include "pen/export.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "coop/enqueue.h"
#include "coop/outcomes.h"
#include "delivery/clipboard.h"
#include "delivery/tiers.h"
#include "pen/marks.h"
#include "pen/pen_hold.h"
#include "perch/notes.h"
#include "perch/session.h"
#include "util/atomic_file.h"
#include "util/html_escape.h"
#include "util/png.h"

namespace tarvo::pen {
namespace {

// What the export carries from the pen to the end of the dialog.
struct ExportJob {
  app::App* app = nullptr;
  std::shared_ptr<platform::Reply> reply;
  PenHold hold;
  platform::Image marked;
  std::optional<std::string> source;
  std::optional<std::string> target;
};

void resume_follow(app::App& app) {
  app.host().post([&app] {
    if (perch::session_armed(app)) capture::schedule_follow_start(app, "resume");
  });
}

// The marked copy waits in the Coop; a failure there is reported by the Coop
// and does not change the answer.
void keep_waiting(const ExportJob& job) {
  if (job.hold.coop_id)
    (void)coop::enqueue_pen_edit(*job.app, job.marked, *job.hold.coop_id,
                                 coop::SnipOutcome::Gathered);
  else
    (void)coop::enqueue_snip(*job.app, job.marked, job.source, job.target,
                             coop::SnipOutcome::Gathered, job.hold.method);
}

Status record_export(const ExportJob& job) {
  app::App& app = *job.app;
  if (job.hold.coop_id) {
    Result<std::string> id =
        coop::enqueue_pen_edit(app, job.marked, *job.hold.coop_id, coop::SnipOutcome::Gathered);
    if (!id) return err(id.error());
    return coop::coop_archive(app, *id);
  }
  Result<std::string> id = coop::record_postmark(app, job.marked, job.source, job.target,
                                                 coop::SnipOutcome::Gathered, job.hold.method);
  if (!id) return err(id.error());
  return Status();
}

// Off the main thread: the PNG encode and the file write.
void write_and_finish(std::shared_ptr<ExportJob> job, std::string path) {
  app::App& app = *job->app;
  Status written = [&]() -> Status {
    Result<std::string> png = png::encode_rgba(job->marked);
    if (!png) return err(png.error());
    return write_file_atomically(path, *png, FileUse::Shared);
  }();
  if (!written) {
    keep_waiting(*job);
    resume_follow(app);
    std::string why = fmt::format("couldn't write the PNG: {}", written.error());
    // The editor is gone and the page only logs a rejected call.
    app.host().post([&app, note = html_escape(why)] { perch::perch_note(app, note); });
    job->reply->reject(why);
    return;
  }
  if (Status s = record_export(*job); !s)
    std::fprintf(stderr, "Tarvo export: file saved but the record failed: %s\n", s.error().c_str());
  std::printf("Tarvo export: saved %s\n", path.c_str());
  std::fflush(stdout);
  resume_follow(app);
  job->reply->resolve("null");
}

// On the main thread. The dialog confirms overwriting only the name it
// returns, so when ".png" is added to a name that already exists, it opens
// again on that name to ask; nothing is written until the user confirms.
void ask_for_path(std::shared_ptr<ExportJob> job, platform::SaveDialogSpec dialog) {
  app::App& app = *job->app;
  app.host().save_dialog(dialog, [job, dialog](std::optional<std::string> chosen) mutable {
    app::App& app = *job->app;
    if (!chosen) {
      app.host().spawn_task([job] {
        keep_waiting(*job);
        resume_follow(*job->app);
        job->reply->resolve("null");
      });
      return;
    }
    std::string path = with_png_extension(*chosen);
    std::error_code ec;
    if (path != *chosen && std::filesystem::exists(path, ec)) {
      dialog.initial_path = path;
      ask_for_path(job, std::move(dialog));
      return;
    }
    app.host().spawn_task([job, path] { write_and_finish(job, path); });
  });
}

std::optional<PenHold> take_caught(app::App& app) {
  return take_caught_pen(app);
}

}  // namespace

std::string export_file_name(const std::tm& t) {
  return fmt::format("tarvo-{:04}-{:02}-{:02}-{:02}{:02}{:02}.png", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string with_png_extension(const std::string& path) {
  if (std::filesystem::path(path).has_extension()) return path;
  return path + ".png";
}

void pen_export(app::App& app, const app::Args& args, std::shared_ptr<platform::Reply> reply) {
  Result<std::vector<Mark>> marks = decode_marks_arg(args.text(), "marks", "pen_export");
  if (!marks) {
    reply->reject(marks.error());
    return;
  }
  std::optional<PenHold> hold = take_caught(app);
  if (!hold) {
    reply->reject(kNothingHeld);
    return;
  }
  perch::touch_session(app);

  auto job = std::make_shared<ExportJob>();
  job->app = &app;
  job->reply = std::move(reply);
  job->marked = hold->image;
  render_marks(job->marked, *marks);
  job->hold = std::move(*hold);

  // The overlay is out of the way, and the user's application has the focus
  // back, before the dialog opens.
  app.host().post([&app] {
    hide_pen(app);
    focus_hand_back(app);
    capture::park_overlay(app, "pen-export");
  });

  (void)delivery::put_image_on_clipboard(app, job->marked);
  if (job->hold.origin_window)
    job->target = delivery::window_exe_name(app, *job->hold.origin_window);
  job->source = job->hold.source ? job->hold.source : job->target;

  const std::time_t now = std::time_t(app.clock().now_ms() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  platform::SaveDialogSpec dialog{"Export snip", export_file_name(local), {{"PNG image", "*.png"}}};
  app.host().post([job, dialog] { ask_for_path(job, dialog); });
}

}  // namespace tarvo::pen
