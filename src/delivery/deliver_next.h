#pragma once
#include "app/app.h"

namespace tarvo::delivery {

void trigger_deliver_next(app::App& app);

}  // namespace tarvo::delivery
