#pragma once
// The editor's send and keep exits, opening a stored Coop snip in the editor,
// and the JPEG the page shows of a held snip.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "pen/marks.h"
#include "platform/types.h"
#include "util/result.h"

namespace tarvo::pen {

// The whole image as JPEG, quality 85, alpha dropped.
Result<std::string> encode_pen_image(const platform::Image& image);

// Delivers the marked-up snip: a cut into its origin window with the courier,
// a Coop snip as a new paired edit delivered from the Coop.
// stamp: the page's stamp choice; none leaves it to the setting.
Status pen_send(app::App& app, const std::vector<Mark>& marks, std::optional<bool> stamp);
// Keeps the marked-up snip: waiting in the Coop, or in Postmarks when dest
// is "archive".
Status pen_coop(app::App& app, const std::vector<Mark>& marks,
                const std::optional<std::string>& dest);
// Opens a stored snip (waiting or archived) in the editor.
Status pen_edit_coop(app::App& app, const std::string& id);

}  // namespace tarvo::pen
