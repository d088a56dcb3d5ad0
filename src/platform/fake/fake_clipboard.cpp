/*
 * Simulates a clipboard in fields that tests set and read directly, with counters that make coming
 * calls fail, hang or lose ownership. The three set calls log first, then pass through
 * write_attempt, which either refuses or resets the per-write state, and only then store their
 * content. A scripted theft is merely noted during the write and takes effect in settle_theft,
 * when a later call settles it. keep and give_back carry content and ownership out and back as a
 * snapshot.
 */
#include "platform/fake/fake_clipboard.h"

#include <fmt/format.h>

namespace tarvo::platform::fake {

// Runs under the caller's lock, as m_ is not recursive, and before the caller stores anything, so
// a refused write leaves the old content and ownership in place. With fail_writes at 2, two writes
// return write_error and the third goes through.
Status FakeClipboard::write_attempt() {
  if (fail_writes > 0) {
    --fail_writes;
    return err(write_error);
  }
  ++writes;
  fetches_ = 0;
  marked = false;
  own = true;
  formats.clear();
  // The theft is not applied yet because the caller still has to store its content, which would
  // overwrite the other program's text.
  if (stolen_writes > 0) {
    --stolen_writes;
    stolen_ = true;
  }
  return Status();
}

// A write taken over by another program: what it held is that program's now.
void FakeClipboard::settle_theft() {
  // Clearing the flag makes a theft take effect once, so content a test sets afterwards is not
  // replaced again.
  if (!stolen_) return;
  stolen_ = false;
  own = false;
  text = "another program's copy";
  image.reset();
}

namespace {

// Holds copies, so later writes do not alter a snapshot. give_back recognises its own snapshots by
// this type.
struct FakeKeep : ClipboardKeep {
  std::optional<Image> image;
  std::optional<std::string> text;
  bool other_content = false;
  std::vector<std::string> formats;
  bool own = false, is_private = false;
  bool with_primary = false;
  std::optional<std::string> selection;
  // Two named formats plus a text give 3; the primary selection is not counted.
  size_t forms() const override {
    return formats.size() + (image ? 1 : 0) + (text ? 1 : 0) + (other_content ? 1 : 0);
  }
  bool partial() const override { return false; }
};

}  // namespace

bool FakeClipboard::holds_last_write() {
  std::lock_guard<std::mutex> g(m_);
  // Settled before answering, so a stolen write reports false here.
  settle_theft();
  return own;
}

bool FakeClipboard::last_write_fetched() {
  std::lock_guard<std::mutex> g(m_);
  return own && fetched;
}

int FakeClipboard::last_write_fetches() {
  std::lock_guard<std::mutex> g(m_);
  return own ? fetches_ : 0;
}

void FakeClipboard::wait_fetched_after(int seen, uint64_t timeout_ms) {
  std::lock_guard<std::mutex> g(m_);
  log_.add(fmt::format("clipboard: wait_fetched_after {} {}", seen, timeout_ms));
  // Returns without blocking. With a reading receiver the count lands one past what the caller has
  // seen, so seen 2 gives 3; otherwise it stays as it was.
  if (own && fetched) fetches_ = seen + 1;
}

Result<std::shared_ptr<const ClipboardKeep>> FakeClipboard::keep(bool with_primary,
                                                                 uint64_t timeout_ms) {
  (void)timeout_ms;
  std::lock_guard<std::mutex> g(m_);
  settle_theft();
  log_.add(with_primary ? "clipboard: keep+primary" : "clipboard: keep");
  if (keep_error) return err(*keep_error);
  auto k = std::make_shared<FakeKeep>();
  k->image = image;
  k->text = text;
  k->other_content = other_content;
  k->formats = formats;
  k->own = own;
  k->is_private = is_private;
  k->with_primary = with_primary;
  // Copied in either case; the stored with_primary decides in give_back whether it is restored.
  k->selection = selection;
  return std::shared_ptr<const ClipboardKeep>(k);
}

Status FakeClipboard::give_back(const ClipboardKeep& kept, bool over_anything) {
  std::lock_guard<std::mutex> g(m_);
  settle_theft();
  log_.add(over_anything ? "clipboard: give_back over" : "clipboard: give_back");
  // A snapshot of another type gives null here and is refused.
  const auto* k = dynamic_cast<const FakeKeep*>(&kept);
  if (k == nullptr) return err("that was not kept by this clipboard");
  // Content that another program has since put there is left alone, and that counts as success
  // unless over_anything is set.
  if (!own && !over_anything) return Status();
  // Draws on the same fail_writes count as the set calls, but bypasses write_attempt, so writes
  // and stolen_writes do not change.
  if (fail_writes > 0) {
    --fail_writes;
    return err(write_error);
  }
  image = k->image;
  text = k->text;
  other_content = k->other_content;
  formats = k->formats;
  // Ownership returns as it was when kept: giving back another program's copy leaves own false.
  own = k->own;
  is_private = k->is_private;
  if (k->with_primary) selection = k->selection;
  return Status();
}

// Called with m_ held. Uses up one scripted hang and moves the fake clock by the whole answer
// time, so the timeout passes without sleeping. Without a clock the call still counts as hung.
bool FakeClipboard::hang(uint64_t answer_within_ms) {
  if (hung_calls <= 0) return false;
  --hung_calls;
  if (clock != nullptr) clock->advance(answer_within_ms);
  return true;
}

Status FakeClipboard::set_image(std::shared_ptr<const Image> img, bool private_write,
                                uint64_t answer_within_ms) {
  std::lock_guard<std::mutex> g(m_);
  // Dereferences img, so it must not be null.
  log_.add(fmt::format("clipboard: set_image {}x{} {}", img->width, img->height,
                       private_write ? "private" : "plain"));
  // Checked before write_attempt, so a hung write leaves the content alone and uses up no
  // fail_writes.
  if (hang(answer_within_ms)) return err("the clipboard did not answer in time");
  if (Status s = write_attempt(); !s) return s;
  image = *img;
  text.reset();
  other_content = false;
  is_private = private_write;
  return Status();
}

Status FakeClipboard::set_text(const std::string& utf8, bool private_write) {
  std::lock_guard<std::mutex> g(m_);
  log_.add(fmt::format("clipboard: set_text {} {}", private_write ? "private" : "plain", utf8));
  if (Status s = write_attempt(); !s) return s;
  text = utf8;
  image.reset();
  other_content = false;
  is_private = private_write;
  return Status();
}

Status FakeClipboard::mark_private(uint64_t answer_within_ms) {
  std::lock_guard<std::mutex> g(m_);
  log_.add("clipboard: mark");
  if (hang(answer_within_ms)) return err("the clipboard did not answer in time");
  // Reached only by a mark that did not hang, so hung_calls is spent before fail_marks.
  if (fail_marks > 0) {
    --fail_marks;
    return err("the clipboard could not be opened");
  }
  marked = true;
  return Status();
}

void FakeClipboard::wait_served(uint64_t timeout_ms) {
  log_.add(fmt::format("clipboard: wait_served {}", timeout_ms));
}

void FakeClipboard::wait_fetched(uint64_t timeout_ms) {
  log_.add(fmt::format("clipboard: wait_fetched {}", timeout_ms));
}

Result<std::optional<std::string>> FakeClipboard::get_text() {
  std::lock_guard<std::mutex> g(m_);
  log_.add("clipboard: get_text");
  if (read_error) return err(*read_error);
  return text;
}

Result<std::optional<Image>> FakeClipboard::get_image() {
  std::lock_guard<std::mutex> g(m_);
  log_.add("clipboard: get_image");
  if (read_error) return err(*read_error);
  return image;
}

Result<std::optional<std::string>> FakeClipboard::read_text(uint64_t timeout_ms) {
  std::lock_guard<std::mutex> g(m_);
  // After a stolen write the reader gets the other program's text.
  settle_theft();
  log_.add(fmt::format("clipboard: read_text {}", timeout_ms));
  if (read_error) return err(*read_error);
  return text;
}

Result<std::optional<Image>> FakeClipboard::read_image(uint64_t timeout_ms) {
  std::lock_guard<std::mutex> g(m_);
  log_.add(fmt::format("clipboard: read_image {}", timeout_ms));
  if (read_error) return err(*read_error);
  return image;
}

Result<bool> FakeClipboard::has_content() {
  std::lock_guard<std::mutex> g(m_);
  if (read_error) return err(*read_error);
  return text.has_value() || image.has_value() || other_content;
}

Status FakeClipboard::clear() {
  std::lock_guard<std::mutex> g(m_);
  log_.add("clipboard: clear");
  // A scripted failure returns before anything is emptied.
  if (fail_clears > 0) {
    --fail_clears;
    return err("the clipboard could not be cleared");
  }
  text.reset();
  formats.clear();
  image.reset();
  other_content = false;
  return Status();
}

Status FakeClipboard::set_paste_text(const std::string& utf8, bool private_write) {
  std::lock_guard<std::mutex> g(m_);
  log_.add(
      fmt::format("clipboard: set_paste_text {} {}", private_write ? "private" : "plain", utf8));
  if (Status s = write_attempt(); !s) return s;
  text = utf8;
  // Fills the primary selection as well, which set_text leaves alone.
  selection = utf8;
  image.reset();
  other_content = false;
  is_private = private_write;
  return Status();
}

Result<std::optional<std::string>> FakeClipboard::read_selection_text(uint64_t timeout_ms) {
  std::lock_guard<std::mutex> g(m_);
  log_.add(fmt::format("clipboard: read_selection {}", timeout_ms));
  if (read_error) return err(*read_error);
  return selection;
}

bool FakeClipboard::holds_own_private() {
  std::lock_guard<std::mutex> g(m_);
  // Needs text or an image, so it is false after clear even though own and is_private keep their
  // values.
  return own && is_private && (text || image);
}

}  // namespace tarvo::platform::fake
