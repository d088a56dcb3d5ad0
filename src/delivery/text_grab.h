#pragma once
#include "app/app.h"

namespace tarvo::delivery {

void trigger_text_grab(app::App& app);

}  // namespace tarvo::delivery
