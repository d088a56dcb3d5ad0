#pragma once
// The system cursors, recorded: "cursors install" and "cursors restore".
#include <vector>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"

namespace tarvo::platform::fake {

class FakeCursors : public CursorService {
 public:
  explicit FakeCursors(ActionLog& log) : log_(log) {}
  Status install(const CursorImage& arrow, const CursorImage& hand,
                 const CursorImage& ibeam) override;
  Status restore() override;
  Status show_wait_arrow() override;

  bool installed = false;
  std::vector<CursorImage> last_install;  // arrow, hand, I-beam
  bool fail = false;                      // both calls answer an error, changing nothing

 private:
  ActionLog& log_;
};

}  // namespace tarvo::platform::fake
