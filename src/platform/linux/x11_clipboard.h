#pragma once
// The clipboard as an X11 selection owner with a thread and a connection of
// its own. Delivery holds the main thread while the target pastes, so paste
// requests must be answered from elsewhere. A private write also offers the
// marker targets that clipboard managers and history tools honour.
#include <memory>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class X11Clipboard : public Clipboard {
 public:
  X11Clipboard();
  ~X11Clipboard() override;

  Status set_image(std::shared_ptr<const Image> img, bool private_write,
                   uint64_t answer_within_ms) override;
  Status set_text(const std::string& utf8, bool private_write) override;
  Status mark_private(uint64_t answer_within_ms) override;
  Status set_paste_text(const std::string& utf8, bool private_write) override;
  Result<std::optional<std::string>> read_selection_text(uint64_t timeout_ms) override;
  bool holds_own_private() override;
  void wait_served(uint64_t timeout_ms) override;
  Result<std::optional<std::string>> get_text() override;
  Result<std::optional<Image>> get_image() override;
  Result<std::optional<std::string>> read_text(uint64_t timeout_ms) override;
  Result<std::optional<Image>> read_image(uint64_t timeout_ms) override;
  Result<bool> has_content() override;
  Status clear() override;
  void wait_fetched(uint64_t timeout_ms) override;
  bool holds_last_write() override;
  bool last_write_fetched() override;
  int last_write_fetches() override;
  void wait_fetched_after(int seen, uint64_t timeout_ms) override;
  Result<std::shared_ptr<const ClipboardKeep>> keep(bool with_primary,
                                                    uint64_t timeout_ms) override;
  Status give_back(const ClipboardKeep& kept, bool over_anything) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::platform::linux_backend
