#pragma once
// The batch runner driven to its end on the fake: its rounds wait on the
// fake clock and the fake main loop, which this moves on until the answer.
#include <gtest/gtest.h>

#include <optional>

#include "delivery/deliver_many.h"
#include "platform/fake/fake_host.h"

namespace tarvo::delivery::testing {

inline Result<uint64_t> deliver_many_to_end(app::App& app, std::vector<std::string> ids) {
  auto& host = dynamic_cast<platform::fake::FakeHost&>(app.host());
  auto& clock = dynamic_cast<platform::fake::FakeClock&>(app.clock());
  std::optional<Result<uint64_t>> answer;
  start_deliver_many(app, std::move(ids), [&answer](Result<uint64_t> n) { answer = std::move(n); });
  for (int i = 0; !answer && i < 100000; ++i) {
    host.run_posted();
    if (!answer) clock.advance(10);
  }
  EXPECT_TRUE(answer) << "the batch never answered";
  return answer ? *answer : Result<uint64_t>(err("no answer"));
}

}  // namespace tarvo::delivery::testing
