#pragma once
// The courier on X11: small see-through windows for the bird, its arrival
// beat and a note, moved, redrawn and taken away by a thread of their own at
// the display's pace, whatever the main thread is doing meanwhile.
#include <cairo.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/flight_layer.h"
#include "platform/linux/x11_sprite.h"

namespace tarvo::platform::linux_backend {

class X11FlightLayer : public FlightLayer {
 public:
  X11FlightLayer();
  ~X11FlightLayer() override;

  Status set_strip(const Image& strip) override;
  bool available() override;
  Status fly(const FlightPlan& plan) override;
  Status show_note(const NotePlan& note) override;
  Status stop() override;
  Status stop_for_capture(uint32_t timeout_ms) override;

 private:
  struct Looks;
  void loop();
  // Shows one moment of the flight; false when a window could not be drawn.
  bool draw(const FlightPlan& plan, const FlightFrame& f);
  void hide_flight();  // the bird and its beat
  void start_thread();

  X11Sprite bird_{"Tarvo Courier"};
  X11Sprite beat_{"Tarvo Courier Beat"};
  X11Sprite note_{"Tarvo Courier Note"};
  // Guards the flight asked for and the looks; held while a frame is drawn.
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<FlightPlan> plan_;
  std::chrono::steady_clock::time_point start_{};
  std::optional<std::chrono::steady_clock::time_point> note_until_;
  uint64_t run_ = 0;  // moves at every fly, note and stop
  bool quit_ = false;
  std::unique_ptr<Looks> looks_;
  std::thread thread_;
};

}  // namespace tarvo::platform::linux_backend
