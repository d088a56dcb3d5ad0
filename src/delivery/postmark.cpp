/*
 * Looks up a snip in the history, checks that its stored file may still be used, and puts its text
 * or picture on the clipboard without pasting it anywhere.
 */
#include "delivery/postmark.h"

#include "coop/lookups.h"
#include "delivery/clipboard.h"
#include "delivery/redeliver.h"
#include "perch/session.h"
#include "platform/platform.h"

namespace tarvo::delivery {
namespace {

// One answer for an unknown id, a snip with no stored path and a path that is no longer usable.
constexpr const char* kNotInHistory = "snip not found in history";

}  // namespace

Status postmark_copy(app::App& app, const std::string& id) {
  perch::touch_session(app);
  std::optional<coop::CoopSnip> snip = coop::find_postmark(app, id);
  if (!snip) return err(kNotInHistory);
  const bool text = snip->kind == coop::SnipKind::Text;
  const std::optional<std::string>& stored = text ? snip->text_path : snip->image_path;
  if (!stored) return err(kNotInHistory);
  // The path depends on the snip's state as well as on what was stored, so the stored path is not
  // opened directly.
  std::optional<std::string> path = coop::usable_snip_path(app, *stored, snip->state);
  if (!path) return err(kNotInHistory);
  if (text) {
    Result<std::string> body = read_text_file(app, *path);
    if (!body) return err("history text unreadable: " + body.error());
    // The text is the user's own selection: marked from the moment it is
    // offered, then as the other writes are.
    if (!platform::need(app.platform().clipboard, "clipboard").set_text(*body, true))
      return err(kClipboardBusy);
    // Runs after the write, as it concerns what is on the clipboard by then.
    exclude_from_clipboard_history(app);
    return Status();
  }
  Result<platform::Image> img = read_image_file(app, *path);
  if (!img) return err("history image unreadable: " + img.error());
  if (!put_shared_image_on_clipboard(app, std::make_shared<const platform::Image>(std::move(*img))))
    return err(kClipboardBusy);
  return Status();
}

}  // namespace tarvo::delivery
