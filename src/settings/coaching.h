#pragma once
#include "app/app.h"

namespace tarvo::settings {

// After a clean delivery: while the tip level is "coach" and the question has
// not been asked, counts it; the fifth asks, once, whether to drop coaching.
void count_clean_delivery(app::App& app);

}  // namespace tarvo::settings
