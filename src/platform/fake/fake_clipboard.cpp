#include "platform/fake/fake_clipboard.h"

#include <fmt/format.h>

namespace tarvo::platform::fake {

Status FakeClipboard::write_attempt() {
  if (fail_writes > 0) {
    --fail_writes;
    return err(write_error);
  }
  ++writes;
  marked = false;
  own = true;
  return Status();
}

bool FakeClipboard::hang(uint64_t answer_within_ms) {
  if (hung_calls <= 0) return false;
  --hung_calls;
  if (clock != nullptr) clock->advance(answer_within_ms);
  return true;
}

Status FakeClipboard::set_image(std::shared_ptr<const Image> img, bool private_write,
                                uint64_t answer_within_ms) {
  std::lock_guard<std::mutex> g(m_);
  log_.add(fmt::format("clipboard: set_image {}x{} {}", img->width, img->height,
                       private_write ? "private" : "plain"));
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
  if (fail_clears > 0) {
    --fail_clears;
    return err("the clipboard could not be cleared");
  }
  text.reset();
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
  return own && is_private && (text || image);
}

}  // namespace tarvo::platform::fake
