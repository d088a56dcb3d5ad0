#pragma once
// A clipboard that keeps what was written, records each write and mark in the
// action log, and can be told to refuse the next writes or reads.
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"

namespace tarvo::platform::fake {

class FakeClipboard : public Clipboard {
 public:
  explicit FakeClipboard(ActionLog& log) : log_(log) {}

  // Logged as "clipboard: set_image WxH private" (or "plain").
  Status set_image(std::shared_ptr<const Image> img, bool private_write,
                   uint64_t answer_within_ms) override;
  // Logged as "clipboard: set_text private <text>" (or "plain").
  Status set_text(const std::string& utf8, bool private_write) override;
  // Logged as "clipboard: mark".
  Status mark_private(uint64_t answer_within_ms) override;
  // Logged as "clipboard: wait_served <ms>".
  void wait_served(uint64_t timeout_ms) override;
  // Logged as "clipboard: wait_fetched <ms>".
  void wait_fetched(uint64_t timeout_ms) override;
  Result<std::optional<std::string>> get_text() override;
  Result<std::optional<Image>> get_image() override;
  // Logged as "clipboard: read_text <ms>" / "clipboard: read_image <ms>".
  Result<std::optional<std::string>> read_text(uint64_t timeout_ms) override;
  Result<std::optional<Image>> read_image(uint64_t timeout_ms) override;
  Result<bool> has_content() override;
  // Logged as "clipboard: set_paste_text private <text>" (or "plain").
  Status set_paste_text(const std::string& utf8, bool private_write) override;
  // Logged as "clipboard: read_selection <ms>".
  Result<std::optional<std::string>> read_selection_text(uint64_t timeout_ms) override;
  bool holds_own_private() override;
  // Logged as "clipboard: clear".
  Status clear() override;
  bool holds_last_write() override;
  bool last_write_fetched() override;
  int last_write_fetches() override;
  // Logged as "clipboard: wait_fetched_after <seen> <ms>"; a receiver that
  // reads (fetched) reads now.
  void wait_fetched_after(int seen, uint64_t timeout_ms) override;
  // Logged as "clipboard: keep" (or "keep+primary").
  Result<std::shared_ptr<const ClipboardKeep>> keep(bool with_primary,
                                                    uint64_t timeout_ms) override;
  // Logged as "clipboard: give_back" (or "give_back over").
  Status give_back(const ClipboardKeep& kept, bool over_anything) override;

  // Scripted behaviour.
  int fail_writes = 0;  // the next this many writes fail
  std::string write_error = "the clipboard is held by another program";
  int fail_marks = 0;
  // The next this many writes and marks get no answer: each one takes its
  // whole answer time on this clock, then fails.
  int hung_calls = 0;
  FakeClock* clock = nullptr;
  std::optional<std::string> read_error;
  int fail_clears = 0;
  // The next this many successful writes are taken over by another program
  // at once, before anything can paste them.
  int stolen_writes = 0;
  // Whether a receiver reads what this program writes.
  bool fetched = true;
  std::optional<std::string> keep_error;

  // What it holds now. Another program's write is simulated by setting these.
  std::optional<Image> image;
  std::optional<std::string> text;
  bool other_content = false;  // something neither text nor image, e.g. files
  // Further forms another program's copy offers (rich text, say), by name;
  // this program's own writes offer none.
  std::vector<std::string> formats;
  // The primary selection: what another program has selected now.
  std::optional<std::string> selection;
  // What it holds came from this program's writes; a test playing another
  // program's write sets it false.
  bool own = false;
  bool is_private = false;  // the write carried the private flag
  bool marked = false;      // mark_private ran after it
  int writes = 0;           // successful writes

 private:
  Status write_attempt();
  void settle_theft();
  bool stolen_ = false;
  int fetches_ = 0;
  bool hang(uint64_t answer_within_ms);
  ActionLog& log_;
  std::mutex m_;
};

}  // namespace tarvo::platform::fake
