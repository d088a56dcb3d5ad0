#pragma once
// New entries for the waiting queue, and the cap that moves delivered ones on
// to Postmarks when the queue grows past eight.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "coop/coop_state.h"
#include "platform/types.h"

namespace tarvo::coop {

inline constexpr size_t kWaitingCap = 8;
inline constexpr size_t kPreviewChars = 120;

// Each answers an error, after printing it, when nothing was stored, so that
// its caller can keep the snip some other way.
Status enqueue_snip(app::App& app, const platform::Image& image, std::optional<std::string> source,
                    std::optional<std::string> target, SnipOutcome outcome, CaptureMethod method);
Status enqueue_text(app::App& app, const std::string& text, std::optional<std::string> source);
// The marked copy waits; the original goes straight to Postmarks. Succeeds when
// the marked copy was stored, even if its original could not be.
Status enqueue_pen_pair(app::App& app, const platform::Image& marked,
                        const platform::Image& original, std::optional<std::string> source,
                        std::optional<std::string> target, SnipOutcome outcome,
                        CaptureMethod method);
// A marked-up copy of a stored entry; answers the new id.
Result<std::string> enqueue_pen_edit(app::App& app, const platform::Image& marked,
                                     const std::string& stored_id, SnipOutcome outcome);

// The caller holds the lock.
bool retag_pen_original(CoopData& d, const std::string& stored_id, const std::string& new_id);
size_t cap_waiting_rounds(const std::filesystem::path& coop_folder, CoopData& d);
// "1 older round moved to Postmarks", "{} older rounds ...", or none.
std::optional<std::string> cap_note(size_t moved);

// The first 120 characters of a text, with "…" when there were more.
std::string text_preview(const std::string& text);
// Characters (Unicode scalar values) of a UTF-8 text.
size_t char_length(const std::string& text);

}  // namespace tarvo::coop
