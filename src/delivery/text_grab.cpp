#include "delivery/text_grab.h"

#include <glib.h>

#include <atomic>

#include "coop/enqueue.h"
#include "coop/events.h"
#include "delivery/classify.h"
#include "delivery/focus_input.h"
#include "delivery/tiers.h"
#include "perch/notes.h"
#include "platform/platform.h"

namespace tarvo::delivery {
namespace {

using platform::Key;
using Kind = GrabResult::Kind;

constexpr uint64_t kReleaseWaitMs = 3000;
constexpr uint64_t kReleasePollMs = 40;
constexpr uint64_t kCopyPollMs = 20;
constexpr uint64_t kCopyWaitMs = 300;

std::atomic<bool> g_grab_busy{false};

// What the clipboard held before the copy. Other: something that is neither
// text nor an image (files, say), which cannot be put back.
struct Snapshot {
  enum class Kind { Text, Image, Empty, Other } kind = Kind::Empty;
  std::string text;
  platform::Image image;
  // This program's own snip, which goes back with its privacy marks.
  bool own_private = false;
  // Every form it was offered in (a rich copy's formatted ones too).
  std::shared_ptr<const platform::ClipboardKeep> kept;
};

constexpr uint64_t kGrabKeepMs = 1500;

bool same_image(const platform::Image& a, const platform::Image& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

std::optional<std::string> read_text(platform::Clipboard& clip) {
  auto r = clip.read_text(kGrabReadTimeoutMs);
  if (!r) return std::nullopt;
  return *r;
}

Snapshot take_snapshot(platform::Clipboard& clip) {
  Snapshot s;
  s.own_private = clip.holds_own_private();
  if (auto k = clip.keep(false, kGrabKeepMs); k && !(*k)->partial()) s.kept = *k;
  if (auto t = read_text(clip)) {
    s.kind = Snapshot::Kind::Text;
    s.text = std::move(*t);
    return s;
  }
  auto img = clip.read_image(kGrabReadTimeoutMs);
  if (img && img->has_value()) {
    s.kind = Snapshot::Kind::Image;
    s.image = std::move(**img);
    return s;
  }
  // Unknown counts as holding something: "empty" must be sure, since an
  // empty clipboard is the one that clearing gives back.
  auto any = clip.has_content();
  s.kind = (any && !*any) ? Snapshot::Kind::Empty : Snapshot::Kind::Other;
  return s;
}

std::string trim(const std::string& s) {
  const gchar* b = s.c_str();
  const gchar* e = b + s.size();
  while (b < e && g_unichar_isspace(g_utf8_get_char(b))) b = g_utf8_next_char(b);
  while (e > b) {
    const gchar* prev = g_utf8_prev_char(e);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    e = prev;
  }
  return std::string(b, e);
}

// Puts the snapshot back after the copy changed the clipboard (or may have).
bool put_back(platform::Clipboard& clip, const Snapshot& snap) {
  switch (snap.kind) {
    case Snapshot::Kind::Text: {
      auto now = read_text(clip);
      if (now && *now == snap.text) return true;
      if (snap.kept && clip.give_back(*snap.kept, true)) return true;
      return bool(clip.set_text(snap.text, snap.own_private));
    }
    case Snapshot::Kind::Image:
      if (snap.kept && clip.give_back(*snap.kept, true)) return true;
      return bool(
          clip.set_image(std::make_shared<const platform::Image>(snap.image), snap.own_private));
    case Snapshot::Kind::Empty:
      return bool(clip.clear());
    case Snapshot::Kind::Other:
      // Only every form it held counts as given back; else the copy stays
      // rather than clearing the clipboard and calling that restored.
      return snap.kept && clip.give_back(*snap.kept, true);
  }
  return false;
}

// No text arrived and there was none before: the clipboard is left alone
// unless the copy put something else there.
bool settle_untouched(platform::Clipboard& clip, const Snapshot& snap) {
  switch (snap.kind) {
    case Snapshot::Kind::Image: {
      auto now = clip.read_image(kGrabReadTimeoutMs);
      if (now && now->has_value() && same_image(**now, snap.image)) return true;
      return put_back(clip, snap);
    }
    case Snapshot::Kind::Empty: {
      auto any = clip.has_content();
      if (any && !*any) return true;
      return put_back(clip, snap);
    }
    case Snapshot::Kind::Other:
    case Snapshot::Kind::Text:
      return true;
  }
  return true;
}

// The verdict on the text a grab found.
GrabResult judge(const std::string& found, const std::optional<std::string>& before) {
  GrabResult r;
  std::string t = trim(found);
  if (t.empty() || (before && t == trim(*before))) {
    r.kind = Kind::Nothing;
  } else if (size_t n = coop::char_length(t); n > kGrabCharLimit) {
    r.kind = Kind::TooLong;
    r.chars = n;
  } else {
    r.kind = Kind::Grabbed;
    r.text = std::move(t);
  }
  return r;
}

// A terminal has no copy key that is safe to press (Ctrl+C interrupts, and in
// xterm Ctrl+Shift+C is Ctrl+C too), but what it shows selected is the
// primary selection. The clipboard is never touched.
GrabResult grab_terminal_selection(platform::Clipboard& clip) {
  auto sel = clip.read_selection_text(kGrabReadTimeoutMs);
  GrabResult r;
  if (sel && sel->has_value()) r = judge(**sel, std::nullopt);
  r.restored = true;
  return r;
}

}  // namespace

bool text_grab_busy() {
  return g_grab_busy.load();
}

GrabResult grab_selected_text(app::App& app, bool terminal) {
  platform::Clock& clock = app.clock();
  platform::Pointer& keys = platform::need(app.platform().pointer, "pointer");
  platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
  if (terminal) return grab_terminal_selection(clip);

  const uint64_t start = clock.steady_ms();
  while ((keys.key_down(Key::Control) || keys.key_down(Key::Alt) || keys.key_down(Key::Shift) ||
          keys.key_down(Key::Super)) &&
         clock.steady_ms() - start < kReleaseWaitMs)
    clock.sleep_ms(kReleasePollMs);

  const Snapshot snap = take_snapshot(clip);
  const bool snap_text = snap.kind == Snapshot::Kind::Text;
  (void)send_copy_keys(app);
  const uint64_t sent = clock.steady_ms();

  std::optional<std::string> text;
  bool replaced = false;  // the copy put something else where text was
  while (true) {
    text = read_text(clip);
    if (text && (!snap_text || *text != snap.text)) break;
    if (!text && snap_text) {
      replaced = true;
      break;
    }
    if (clock.steady_ms() - sent >= kCopyWaitMs) break;
    clock.sleep_ms(kCopyPollMs);
  }

  GrabResult r;
  if (replaced) {
    r.restored = put_back(clip, snap);
    return r;
  }
  if (!text) {
    r.restored = settle_untouched(clip, snap);
    return r;
  }
  r = judge(*text, snap_text ? std::optional<std::string>(snap.text) : std::nullopt);
  r.restored = put_back(clip, snap);
  return r;
}

void grab_text_thread(app::App& app, std::optional<std::string> source, bool terminal) {
  GrabResult r = grab_selected_text(app, terminal);
  switch (r.kind) {
    case Kind::Grabbed:
      coop::append_capture_event(app, coop::CaptureMethod::Text, coop::SnipOutcome::Gathered);
      if (!coop::enqueue_text(app, r.text, std::move(source))) {
        // The Coop's note says the text is left on the clipboard: make that true.
        platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
        if (!clip.set_text(r.text, true))
          perch::perch_note(app, "<span class=\"bad\">The Coop couldn't keep that grab, and "
                                 "your clipboard wouldn't take it</span>");
        break;
      }
      if (!r.restored)
        perch::perch_note(app,
                          "<span class=\"bad\">Grabbed, but your clipboard kept the text</span>");
      break;
    case Kind::Nothing:
      perch::perch_note(app, r.restored ? "Nothing selected"
                                        : "<span class=\"bad\">Nothing selected, and your "
                                          "clipboard didn't come back</span>");
      break;
    case Kind::TooLong:
      perch::perch_note(app, r.restored
                                 ? "<span class=\"bad\">That grab is over 10,000 characters</span>"
                                 : "<span class=\"bad\">Over 10,000 characters, and your "
                                   "clipboard kept it</span>");
      break;
  }
}

void trigger_text_grab(app::App& app) {
  bool idle = false;
  if (!g_grab_busy.compare_exchange_strong(idle, true)) return;
  std::optional<platform::WindowId> w = keyboard_window(app);
  std::optional<std::string> source = w ? window_exe_name(app, *w) : std::nullopt;
  const bool terminal = w && is_terminal_window(app, *w, source);
  app.host().spawn_task([&app, source = std::move(source), terminal] {
    grab_text_thread(app, source, terminal);
    g_grab_busy.store(false);
  });
}

}  // namespace tarvo::delivery
