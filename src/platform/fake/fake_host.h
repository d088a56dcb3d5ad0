#pragma once
// A scriptable stand-in for the host: it records windows, evaluated scripts,
// scheme answers and every operation in one action log, and it has a clock
// that tests move by hand.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarvo::platform::fake {

class ActionLog {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  bool contains(const std::string& entry) const;
  size_t count(const std::string& entry) const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<std::string> entries_;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(ActionLog& log) : log_(log) {}
  uint64_t now_ms() override;
  uint64_t steady_ms() override;
  // Sleeping moves the clock on at once (and runs timers that fall due).
  void sleep_ms(uint64_t ms) override;
  void after(uint64_t ms, std::function<void()> f) override;
  // A ticker is one timer that re-arms itself while tick answers true.
  void every(uint64_t period_ms, std::function<bool()> tick) override;

  // No timer thread can start: after() and every() skip their work with the
  // real clock's line on standard error.
  bool fail_threads = false;

  void set_now_ms(uint64_t ms);
  // Moves both clocks on and runs every timer that falls due, in order.
  void advance(uint64_t ms);
  size_t pending_timers() const;

 private:
  struct Timer {
    uint64_t due;
    uint64_t seq;
    std::function<void()> f;
  };
  ActionLog& log_;
  mutable std::mutex m_;
  uint64_t wall_ = 1'700'000'000'000;
  uint64_t steady_ = 1'000'000;
  uint64_t seq_ = 0;
  std::vector<Timer> timers_;
  void arm_ticker(uint64_t period_ms, std::shared_ptr<std::function<bool()>> tick);
};

class FakeHost;

class FakeWindow : public Window {
 public:
  FakeWindow(FakeHost& host, WindowSpec spec);
  const std::string& label() const override { return spec_.label; }

  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status minimize() override;
  Status unminimize() override;
  Status unmaximize() override;
  Status set_always_on_top(bool on) override;
  Status set_size(LogicalSize size) override;
  Status set_position(Point physical) override;
  Status centre() override;
  Status set_ignore_cursor_events(bool on) override;
  Status set_input_region(std::optional<std::vector<Rect>> region) override;
  Status raise() override;
  Status clear_picture(bool repaint_follows) override;
  Status renew_picture() override;
  Status hold_drawing(bool held) override;
  Status request_user_attention() override;
  Status set_icon(const Image& icon) override;
  Status grab_keyboard() override;
  Status release_keyboard() override;

  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Result<double> scale_factor() override;
  Result<Point> outer_position() override;
  Result<Size> outer_size() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<WindowId> native_handle() override;
  Status eval(const std::string& script) override;

  const WindowSpec& spec() const { return spec_; }
  std::vector<std::string> scripts() const;

  // Scripted state, readable and settable by tests.
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool on_top = false;
  bool ignore_cursor = false;
  std::optional<std::vector<Rect>> input_region;  // nothing: the whole window
  bool keyboard_grabbed = false;
  bool drawing_held = false;
  Point position;
  LogicalSize size;
  Image icon;
  double scale = 1.0;
  WindowId native = 0;
  std::optional<Monitor> monitor;  // current monitor; none by default
  std::optional<Monitor> primary;  // primary monitor; the current one when unset
  std::set<std::string> failing;   // operation names that answer an error
  // Called with each evaluated script; a test page can answer from here.
  std::function<void(const std::string&)> on_eval;

 private:
  Status record(const std::string& op, const std::string& detail = "");
  FakeHost& host_;
  WindowSpec spec_;
  mutable std::mutex m_;
  std::vector<std::string> scripts_;
};

// What a command call was answered with.
struct FakeAnswer {
  bool answered = false;
  bool resolved = false;
  std::string json;   // when resolved
  std::string error;  // when rejected
};

class FakeReply : public Reply {
 public:
  void resolve(const std::string& json) override;
  void reject(const std::string& message) override;
  FakeAnswer answer() const;

 private:
  mutable std::mutex m_;
  FakeAnswer a_;
};

class FakeHost : public Host {
 public:
  FakeHost(ActionLog& log, std::string data_root);

  void post(std::function<void()> f) override;
  bool on_main_thread() const override;
  int run(std::function<Status()> setup) override;
  void quit(int status) override;
  void set_single_instance(
      std::string identifier,
      std::function<void(std::vector<std::string>, std::string)> on_second) override;
  void set_app_scheme(SchemeHandler pages) override;
  void register_scheme(const std::string& name, SchemeHandler handler) override;
  std::string scheme_origin(const std::string& name) const override;
  std::string app_origin() const override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_handler(std::function<void(const WindowEvent&)> h) override;
  void set_menu_event_handler(std::function<void(const std::string&)> h) override;
  Result<Window*> build_window(const WindowSpec& spec) override;
  Window* window(const std::string& label) override;
  void set_default_window_icon(const Image& icon) override;
  Status create_tray(const TraySpec& spec, std::function<void(TrayClick)> on_click) override;
  Status set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_tray_visible(const std::string& id, bool visible) override;
  Status set_tray_icon(const std::string& id, const Image& icon) override;
  Status popup_menu(const std::string& window_label, const std::vector<MenuItem>& items) override;
  void save_dialog(const SaveDialogSpec& dialog,
                   std::function<void(std::optional<std::string>)> done) override;
  Status open(const std::string& url_or_path) override;
  Status show_stand_in(const std::string& label, const Image& picture, Rect area,
                       Rect box) override;
  std::string local_data_dir() const override;
  std::string roaming_data_dir() const override;
  void spawn_task(std::function<void()> f) override;
  bool composited() const override { return composited_.load(); }
  void set_composited_handler(std::function<void(bool)> h) override;

  // Test controls.
  // A compositing manager starts (true) or stops: the handler runs at once,
  // as on the main thread.
  void set_composited(bool on);
  // Runs what was posted to the main thread, including what that posts.
  size_t run_posted();
  // Makes run() behave as a later launch: it hands over and returns 0.
  bool other_instance_running = false;
  // Simulates a later launch reaching this instance.
  void second_launch(std::vector<std::string> args, std::string cwd);
  // Calls a page command as the window with that label would.
  FakeAnswer call(const std::string& label, const std::string& name,
                  const std::string& args_json = "{}");
  std::shared_ptr<FakeReply> call_async(const std::string& label, const std::string& name,
                                        const std::string& args_json = "{}");
  SchemeResponse fetch(const std::string& scheme, const std::string& path);
  void send_window_event(const WindowEvent& e);
  void send_menu_event(const std::string& id);
  FakeWindow* fake_window(const std::string& label);
  // Called when one of our popup windows takes the keyboard (its focus or a
  // grab): under X11 the window manager then reports no active window.
  void on_popup_keyboard(std::function<void()> f);
  void popup_took_keyboard();
  std::set<std::string> failing_builds;  // labels whose build fails
  // Operations that fail on a window built later, by label.
  std::map<std::string, std::set<std::string>> failing_ops;
  std::optional<std::string> save_answer;
  // Answers for the next dialogs, in order, before save_answer.
  std::deque<std::optional<std::string>> save_answers;
  // The last dialog asked for.
  SaveDialogSpec last_save_dialog;
  std::optional<std::string> open_error;  // open() answers this error when set
  bool main_thread = true;
  std::optional<int> quit_status;
  // What stands in for a page until it paints: gone at its PagePainted.
  struct StandIn {
    std::string label;
    Size picture;
    Rect area, box;
  };
  std::optional<StandIn> stand_in;
  // The items of the last pop-up menu shown.
  std::vector<MenuItem> last_menu;
  std::vector<std::string> scheme_names() const;
  ActionLog& log() { return log_; }

  struct TrayRecord {
    TraySpec spec;
    std::function<void(TrayClick)> on_click;
  };
  std::map<std::string, TrayRecord> trays;

 private:
  ActionLog& log_;
  std::string data_root_;
  std::atomic<bool> composited_{true};
  std::function<void(bool)> composited_handler_;
  mutable std::mutex m_;
  std::deque<std::function<void()>> posted_;
  SchemeHandler pages_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  CommandHandler commands_;
  std::function<void(const WindowEvent&)> window_events_;
  std::function<void(const std::string&)> menu_events_;
  std::vector<std::function<void()>> popup_keyboard_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::string identifier_;
  std::function<void(std::vector<std::string>, std::string)> on_second_;
  uint64_t next_native_ = 0x100;
};

// The host and clock together, with a Platform that points at them.
class FakePlatform {
 public:
  explicit FakePlatform(std::string data_root);
  Platform& platform() { return platform_; }
  ActionLog log;
  FakeHost host;
  FakeClock clock;

 private:
  Platform platform_;
};

}  // namespace tarvo::platform::fake
