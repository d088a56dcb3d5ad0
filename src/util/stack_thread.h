#pragma once
// Runs one function on a thread with a stack of a chosen size and waits for it.
#include <cstddef>
#include <functional>

#include "util/result.h"

namespace tarvo {

// Answers an error when the thread cannot be started.
Status run_with_stack(size_t stack_bytes, std::function<void()> f);

}  // namespace tarvo
