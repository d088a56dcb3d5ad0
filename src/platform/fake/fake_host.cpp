/*
 * Keeps a host, its windows and a clock in memory, so that tests drive them by hand and read the
 * effects from one shared action log. Deferred work waits to be driven: posted jobs, tasks and
 * dialog answers sit in one queue until run_posted() drains it, and timers sit until advance() or
 * sleep_ms() moves the clock. Window operations other than eval() and the queries go through
 * record(), which logs them and applies scripted failures before any state changes. Commands and
 * events sent by a test reach the installed handlers on the calling thread. Callbacks run with the
 * mutexes here released, since they may call back in.
 */
#include "platform/fake/fake_host.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/log.h"

namespace tarvo::platform::fake {

void ActionLog::add(std::string entry) {
  std::lock_guard<std::mutex> g(m_);
  entries_.push_back(std::move(entry));
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on adding.
std::vector<std::string> ActionLog::entries() const {
  std::lock_guard<std::mutex> g(m_);
  return entries_;
}

// Matches whole entries, not parts of them. The lock is taken inside count(); taking it here as
// well would deadlock, as the mutex is not recursive.
bool ActionLog::contains(const std::string& entry) const {
  return count(entry) > 0;
}

size_t ActionLog::count(const std::string& entry) const {
  std::lock_guard<std::mutex> g(m_);
  return size_t(std::count(entries_.begin(), entries_.end(), entry));
}

void ActionLog::clear() {
  std::lock_guard<std::mutex> g(m_);
  entries_.clear();
}

uint64_t FakeClock::now_ms() {
  std::lock_guard<std::mutex> g(m_);
  return wall_;
}

uint64_t FakeClock::steady_ms() {
  std::lock_guard<std::mutex> g(m_);
  return steady_;
}

// Takes no lock of its own, because advance() locks and runs due timers on this thread before the
// sleep returns.
void FakeClock::sleep_ms(uint64_t ms) {
  log_.add(fmt::format("sleep {}", ms));
  advance(ms);
}

// The ticker is logged once, here; later rounds go through arm_ticker() and add nothing to the
// log. With fail_threads set the entry is still written, but tick is dropped and never called.
void FakeClock::every(uint64_t period_ms, std::function<bool()> tick) {
  log_.add(fmt::format("ticker {}", period_ms));
  if (fail_threads) {
    err_line("Tarvo: a timer thread could not start, its work is skipped: {}",
             "Resource temporarily unavailable");
    return;
  }
  // The shared pointer lets each round call the same function object, so state that tick keeps in
  // its captures carries over from one round to the next.
  arm_ticker(period_ms, std::make_shared<std::function<bool()>>(std::move(tick)));
}

// The next round is due one period after the clock's current time, which during a tick is that
// tick's own due time, so rounds do not drift. With steady time 1,000,000 and a period of 100,
// advance(250) ticks at 1,000,100 and 1,000,200 and leaves the next one due at 1,000,300.
void FakeClock::arm_ticker(uint64_t period_ms, std::shared_ptr<std::function<bool()>> tick) {
  std::lock_guard<std::mutex> g(m_);
  timers_.push_back({steady_ + period_ms, seq_++, [this, period_ms, tick] {
                       // This runs from advance() after it has released m_, which is what lets
                       // arm_ticker() take the lock again. When tick answers false nothing is
                       // queued and the ticker ends.
                       if ((*tick)()) arm_ticker(period_ms, tick);
                     }});
}

void FakeClock::after(uint64_t ms, std::function<void()> f) {
  if (fail_threads) {
    log_.add(fmt::format("timer {}", ms));
    err_line("Tarvo: a timer thread could not start, its work is skipped: {}",
             "Resource temporarily unavailable");
    return;
  }
  std::lock_guard<std::mutex> g(m_);
  log_.add(fmt::format("timer {}", ms));
  // The sequence number settles ties: timers due at the same moment run in the order they were
  // added.
  timers_.push_back({steady_ + ms, seq_++, std::move(f)});
}

// Changes wall time only. Due times are measured on the steady clock, so a jump here, forwards or
// backwards, neither fires nor delays a timer.
void FakeClock::set_now_ms(uint64_t ms) {
  std::lock_guard<std::mutex> g(m_);
  wall_ = ms;
}

void FakeClock::advance(uint64_t ms) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> g(m_);
    // The target is fixed before any timer runs, so work that timers add on the way is measured
    // against the same end point.
    target = steady_ + ms;
  }
  // Timers run one at a time with the clock set to their due time, so a timer
  // that schedules another sees the right "now".
  while (true) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it =
          std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
          });
      // A timer due exactly at the target still runs, as only a later one ends the loop. Then both
      // clocks cover the distance that is left, so advance(0) runs what is already due and moves
      // nothing.
      if (it == timers_.end() || it->due > target) {
        wall_ += target - steady_;
        steady_ = target;
        return;
      }
      // Wall time moves by the same step as steady time, which keeps any offset made by
      // set_now_ms().
      wall_ += it->due - steady_;
      steady_ = it->due;
      // The callback is moved out and its entry erased before it runs, because the callback may
      // add timers, and growing the vector would invalidate the iterator.
      f = std::move(it->f);
      timers_.erase(it);
    }
    // Called without the lock, since timers commonly read the clock or schedule more work, and
    // both lock m_.
    f();
  }
}

size_t FakeClock::pending_timers() const {
  std::lock_guard<std::mutex> g(m_);
  return timers_.size();
}

// Takes the starting state from the spec without logging it. Size keeps its default when the spec
// gives none.
FakeWindow::FakeWindow(FakeHost& host, WindowSpec spec) : host_(host), spec_(std::move(spec)) {
  visible = spec_.visible;
  on_top = spec_.always_on_top;
  if (spec_.inner_size) size = *spec_.inner_size;
}

// Logs the attempt first and only then looks for a scripted failure, so a failed operation shows
// in the log too. Callers change their state only on success. For a window labelled "main" the
// entry reads "main: show", or "main: set_always_on_top on" with a detail.
Status FakeWindow::record(const std::string& op, const std::string& detail) {
  host_.log().add(detail.empty() ? fmt::format("{}: {}", spec_.label, op)
                                 : fmt::format("{}: {} {}", spec_.label, op, detail));
  if (failing.count(op)) return err(fmt::format("{} failed", op));
  return Status();
}

Status FakeWindow::show() {
  Status s = record("show");
  if (s) visible = true;
  return s;
}
Status FakeWindow::hide() {
  Status s = record("hide");
  if (s) visible = false;
  return s;
}
// Focusing a hidden or minimized window still succeeds and is logged, but leaves focused as it was
// and does not report a popup taking the keyboard.
Status FakeWindow::set_focus() {
  Status s = record("set_focus");
  if (s && visible && !minimized) {
    focused = true;
    if (spec_.popup) host_.popup_took_keyboard();
  }
  return s;
}
Status FakeWindow::minimize() {
  Status s = record("minimize");
  if (s) minimized = true;
  return s;
}
Status FakeWindow::unminimize() {
  Status s = record("unminimize");
  if (s) minimized = false;
  return s;
}
Status FakeWindow::unmaximize() {
  return record("unmaximize");
}
Status FakeWindow::set_always_on_top(bool on) {
  Status s = record("set_always_on_top", on ? "on" : "off");
  if (s) on_top = on;
  return s;
}
Status FakeWindow::set_size(LogicalSize s) {
  Status st = record("set_size", fmt::format("{}x{}", s.width, s.height));
  if (st) size = s;
  return st;
}
Status FakeWindow::set_position(Point p) {
  Status s = record("set_position", fmt::format("{},{}", p.x, p.y));
  if (s) position = p;
  return s;
}
Status FakeWindow::centre() {
  return record("centre");
}
Status FakeWindow::set_ignore_cursor_events(bool on) {
  Status s = record("set_ignore_cursor_events", on ? "on" : "off");
  if (s) ignore_cursor = on;
  return s;
}
// No region is logged as "whole". An empty list is different: its text is empty, so record()
// writes the operation name alone. Several rectangles are separated by spaces, each as "x,y
// widthxheight".
Status FakeWindow::set_input_region(std::optional<std::vector<Rect>> region) {
  std::string text = "whole";
  if (region) {
    text.clear();
    for (const Rect& r : *region)
      text += fmt::format("{}{},{} {}x{}", text.empty() ? "" : " ", r.x, r.y, r.width, r.height);
  }
  Status s = record("set_input_region", text);
  // The move comes last because the text above is built from the region.
  if (s) input_region = std::move(region);
  return s;
}
// Unlike set_focus(), this does not ask whether the window is visible or minimized: any successful
// grab by a popup is reported to the host.
Status FakeWindow::grab_keyboard() {
  Status s = record("grab_keyboard");
  if (s) {
    keyboard_grabbed = true;
    if (spec_.popup) host_.popup_took_keyboard();
  }
  return s;
}
Status FakeWindow::release_keyboard() {
  Status s = record("release_keyboard");
  if (s) keyboard_grabbed = false;
  return s;
}
Status FakeWindow::raise() {
  return record("raise");
}
Status FakeWindow::clear_picture(bool repaint_follows) {
  return record("clear_picture", repaint_follows ? "then paint" : "");
}
Status FakeWindow::renew_picture() {
  return record("renew_picture");
}
Status FakeWindow::hold_drawing(bool held) {
  // Asking for the state already in force is answered before record(), so it is neither logged nor
  // able to fail. After a failed change drawing_held keeps its old value, and a repeated call
  // tries again.
  if (held == drawing_held) return Status();
  Status s = record("hold_drawing", held ? "on" : "off");
  if (s) drawing_held = held;
  return s;
}
Status FakeWindow::request_user_attention() {
  return record("request_user_attention");
}
Status FakeWindow::set_icon(const Image& img) {
  Status s = record("set_icon", fmt::format("{}x{}", img.width, img.height));
  if (s) icon = img;
  return s;
}

// Queries leave no log entry, so they check the scripted failures themselves instead of going
// through record().
Result<bool> FakeWindow::is_minimized() {
  if (failing.count("is_minimized")) return err("is_minimized failed");
  return minimized;
}
Result<bool> FakeWindow::is_visible() {
  if (failing.count("is_visible")) return err("is_visible failed");
  return visible;
}
Result<double> FakeWindow::scale_factor() {
  return scale;
}
Result<Point> FakeWindow::outer_position() {
  return position;
}
// Converts the logical size to physical pixels with no frame added, and the cast drops the
// fraction: a width of 101 at scale 1.25 gives 126.
Result<Size> FakeWindow::outer_size() {
  return Size{uint32_t(size.width * scale), uint32_t(size.height * scale)};
}
Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  if (failing.count("current_monitor")) return err("current_monitor failed");
  return monitor;
}
Result<std::optional<Monitor>> FakeWindow::primary_monitor() {
  if (failing.count("primary_monitor")) return err("primary_monitor failed");
  return primary ? primary : monitor;
}
// Lists the current monitor alone. A separately scripted primary monitor is not added, and without
// a current one the list is empty.
Result<std::vector<Monitor>> FakeWindow::available_monitors() {
  std::vector<Monitor> out;
  if (monitor) out.push_back(*monitor);
  return out;
}
Result<WindowId> FakeWindow::native_handle() {
  return native;
}

// A scripted failure returns before anything is kept, so a failed eval leaves no script and no log
// entry, unlike the operations that use record().
Status FakeWindow::eval(const std::string& script) {
  if (failing.count("eval")) return err("eval failed");
  {
    std::lock_guard<std::mutex> g(m_);
    scripts_.push_back(script);
  }
  host_.log().add(fmt::format("{}: eval {}", spec_.label, script));
  // Runs before eval() returns and outside the lock, so a test page can answer at once, read
  // scripts() or evaluate more.
  if (on_eval) on_eval(script);
  return Status();
}

std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard<std::mutex> g(m_);
  return scripts_;
}

// The first answer wins, whether it resolves or rejects; later ones are dropped silently.
// call_async() leans on this when it rejects a call.
void FakeReply::resolve(const std::string& json) {
  std::lock_guard<std::mutex> g(m_);
  if (a_.answered) return;
  a_ = {true, true, json, ""};
}

void FakeReply::reject(const std::string& message) {
  std::lock_guard<std::mutex> g(m_);
  if (a_.answered) return;
  a_ = {true, false, "", message};
}

FakeAnswer FakeReply::answer() const {
  std::lock_guard<std::mutex> g(m_);
  return a_;
}

FakeHost::FakeHost(ActionLog& log, std::string data_root)
    : log_(log), data_root_(std::move(data_root)) {}

void FakeHost::post(std::function<void()> f) {
  std::lock_guard<std::mutex> g(m_);
  posted_.push_back(std::move(f));
}

// Answers the flag a test has set, not the identity of the calling thread.
bool FakeHost::on_main_thread() const {
  return main_thread;
}

// A handed-over launch returns 0 without calling setup, and a failed setup returns 101 without
// running posted jobs. Otherwise the queue is drained once and run() returns without waiting for
// quit(); the status is 0 if nobody called it.
int FakeHost::run(std::function<Status()> setup) {
  if (other_instance_running) {
    log_.add("guard: handed over");
    return 0;
  }
  log_.add("guard: first instance");
  Status s = setup();
  if (!s) {
    log_.add(fmt::format("setup failed: {}", s.error()));
    return 101;
  }
  run_posted();
  return quit_status.value_or(0);
}

// Only notes the status. Jobs still in the queue run all the same, and with several calls the last
// status stands.
void FakeHost::quit(int status) {
  log_.add(fmt::format("quit {}", status));
  quit_status = status;
}

void FakeHost::set_single_instance(
    std::string identifier, std::function<void(std::vector<std::string>, std::string)> on_second) {
  log_.add(fmt::format("single instance {}", identifier));
  identifier_ = std::move(identifier);
  on_second_ = std::move(on_second);
}

void FakeHost::set_app_scheme(SchemeHandler pages) {
  pages_ = std::move(pages);
}

void FakeHost::register_scheme(const std::string& name, SchemeHandler handler) {
  log_.add(fmt::format("scheme {}", name));
  schemes_.emplace_back(name, std::move(handler));
}

std::string FakeHost::scheme_origin(const std::string& name) const {
  return name + "://localhost";
}

std::string FakeHost::app_origin() const {
  return "tarvo://app";
}

void FakeHost::set_command_handler(CommandHandler handler) {
  log_.add("handler commands");
  commands_ = std::move(handler);
}

void FakeHost::set_window_event_handler(std::function<void(const WindowEvent&)> h) {
  log_.add("handler window events");
  window_events_ = std::move(h);
}

void FakeHost::set_menu_event_handler(std::function<void(const std::string&)> h) {
  log_.add("handler menu events");
  menu_events_ = std::move(h);
}

// The attempt is logged before the checks, so refused builds appear in the log as well.
Result<Window*> FakeHost::build_window(const WindowSpec& wanted) {
  log_.add(fmt::format("build window {}", wanted.label));
  if (failing_builds.count(wanted.label))
    return err(fmt::format("could not build {}", wanted.label));
  if (windows_.count(wanted.label))
    return err(fmt::format("a window labelled {} already exists", wanted.label));
  auto w = std::make_unique<FakeWindow>(*this, wanted);
  // Handles count up from 0x100, so each window of a host gets its own and none equals the default
  // of 0.
  w->native = next_native_++;
  // The failures are copied at build time. Later edits to failing_ops do not reach this window;
  // change its failing set instead.
  if (auto it = failing_ops.find(wanted.label); it != failing_ops.end()) w->failing = it->second;
  // The raw pointer is taken before ownership moves into windows_. Nothing here erases from that
  // map, so the pointer holds as long as the host does.
  Window* out = w.get();
  windows_[wanted.label] = std::move(w);
  return out;
}

Window* FakeHost::window(const std::string& label) {
  return fake_window(label);
}

void FakeHost::on_popup_keyboard(std::function<void()> f) {
  std::lock_guard<std::mutex> g(m_);
  popup_keyboard_.push_back(std::move(f));
}

// Works on a copy of the list, so a callback may call on_popup_keyboard() without a deadlock; what
// it adds is first called the next time.
void FakeHost::popup_took_keyboard() {
  std::vector<std::function<void()>> fs;
  {
    std::lock_guard<std::mutex> g(m_);
    fs = popup_keyboard_;
  }
  for (auto& f : fs) f();
}

FakeWindow* FakeHost::fake_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void FakeHost::set_default_window_icon(const Image& icon) {
  log_.add(fmt::format("default icon {}x{}", icon.width, icon.height));
}

// An id used again replaces the earlier tray record together with its click callback.
Status FakeHost::create_tray(const TraySpec& spec, std::function<void(TrayClick)> on_click) {
  log_.add(fmt::format("tray {}", spec.id));
  trays[spec.id] = {spec, std::move(on_click)};
  return Status();
}

// The tray setters log only after finding the tray, so an unknown id gives an error and no entry.
Status FakeHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  auto it = trays.find(id);
  if (it == trays.end()) return err(fmt::format("no tray icon {}", id));
  it->second.spec.tooltip = tooltip;
  log_.add(fmt::format("tray {} tooltip {}", id, tooltip));
  return Status();
}

Status FakeHost::set_tray_visible(const std::string& id, bool visible) {
  auto it = trays.find(id);
  if (it == trays.end()) return err(fmt::format("no tray icon {}", id));
  it->second.spec.visible = visible;
  log_.add(fmt::format("tray {} visible {}", id, visible));
  return Status();
}

Status FakeHost::set_tray_icon(const std::string& id, const Image& icon) {
  auto it = trays.find(id);
  if (it == trays.end()) return err(fmt::format("no tray icon {}", id));
  it->second.spec.icon = icon;
  log_.add(fmt::format("tray {} icon", id));
  return Status();
}

Status FakeHost::popup_menu(const std::string& window_label, const std::vector<MenuItem>& items) {
  std::string ids;
  // Items without an id are written as "-", which keeps their place visible: ids "open", "" and
  // "quit" give "open,-,quit".
  for (const auto& i : items) ids += (ids.empty() ? "" : ",") + (i.id.empty() ? "-" : i.id);
  log_.add(fmt::format("popup menu {} [{}]", window_label, ids));
  last_menu = items;
  return Status();
}

void FakeHost::save_dialog(const SaveDialogSpec& dialog,
                           std::function<void(std::optional<std::string>)> done) {
  log_.add(fmt::format("save dialog {}",
                       dialog.initial_path.empty() ? dialog.default_name : dialog.initial_path));
  std::optional<std::string> answer = save_answer;
  last_save_dialog = dialog;
  {
    std::lock_guard<std::mutex> g(m_);
    // A queued answer goes before save_answer and is used up. An empty optional in the queue
    // counts as an answer too and does not fall back to save_answer.
    if (!save_answers.empty()) {
      answer = save_answers.front();
      save_answers.pop_front();
    }
  }
  // The answer is settled now but delivered by run_posted(), so done never runs inside
  // save_dialog(). The lock has to be released by this point because post() takes it.
  post([done = std::move(done), answer] { done(answer); });
}

Status FakeHost::open(const std::string& url_or_path) {
  log_.add(fmt::format("open {}", url_or_path));
  if (open_error) return err(*open_error);
  return Status();
}

std::string FakeHost::local_data_dir() const {
  return data_root_ + "/local";
}
std::string FakeHost::roaming_data_dir() const {
  return data_root_ + "/roaming";
}

// Starts no thread: the task joins the same queue as posted jobs and runs in its turn.
void FakeHost::spawn_task(std::function<void()> f) {
  log_.add("task");
  post(std::move(f));
}

// Runs jobs in the order they were posted and returns how many ran, including those posted
// meanwhile. It ends only on an empty queue, so a job that always posts itself again would keep it
// going.
size_t FakeHost::run_posted() {
  size_t n = 0;
  while (true) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> g(m_);
      if (posted_.empty()) return n;
      f = std::move(posted_.front());
      posted_.pop_front();
    }
    // The job has left the queue and the lock is free, so it may post more work or call
    // run_posted() itself.
    f();
    ++n;
  }
}

void FakeHost::second_launch(std::vector<std::string> args, std::string cwd) {
  if (on_second_) on_second_(std::move(args), std::move(cwd));
}

// The handler runs at once, but may keep the shared reply and answer later. With no handler, or
// one that returns false, the call is rejected as unknown, unless the reply already holds an
// answer.
std::shared_ptr<FakeReply> FakeHost::call_async(const std::string& label, const std::string& name,
                                                const std::string& args_json) {
  auto reply = std::make_shared<FakeReply>();
  CommandCall c{name, args_json, label, reply};
  if (!commands_ || !commands_(std::move(c))) reply->reject(unknown_command_text(name));
  return reply;
}

// Drains the whole queue, not just this command's work. A reply that still waits for a timer comes
// back with answered false.
FakeAnswer FakeHost::call(const std::string& label, const std::string& name,
                          const std::string& args_json) {
  auto reply = call_async(label, name, args_json);
  run_posted();
  return reply->answer();
}

SchemeResponse FakeHost::fetch(const std::string& scheme, const std::string& path) {
  SchemeRequest r{scheme + "://localhost" + path, path};
  if (scheme == "tarvo") return pages_ ? pages_(r) : SchemeResponse::not_found();
  for (auto& [name, h] : schemes_)
    if (name == scheme) return h(r);
  return SchemeResponse::not_found();
}

Status FakeHost::show_stand_in(const std::string& label, const Image& picture, Rect area,
                               Rect box) {
  log_.add(fmt::format("stand-in {} {}x{}+{}+{}", label, area.width, area.height, area.x, area.y));
  stand_in = StandIn{label, Size{picture.width, picture.height}, area, box};
  return Status();
}

void FakeHost::send_window_event(const WindowEvent& e) {
  if (e.kind == WindowEventKind::PagePainted && stand_in && stand_in->label == e.label) {
    log_.add(fmt::format("stand-in {} gone", e.label));
    stand_in.reset();
  }
  if (window_events_) window_events_(e);
}

void FakeHost::send_menu_event(const std::string& id) {
  if (menu_events_) menu_events_(id);
}

std::vector<std::string> FakeHost::scheme_names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : schemes_) out.push_back(name);
  return out;
}

// The log is declared ahead of host and clock, so it exists when they take their references and
// outlives them. The Platform points at members of this object and must not be used after it is
// gone.
FakePlatform::FakePlatform(std::string data_root) : host(log, std::move(data_root)), clock(log) {
  platform_.host = &host;
  platform_.clock = &clock;
}

}  // namespace tarvo::platform::fake

namespace tarvo::platform::fake {

void FakeHost::set_composited_handler(std::function<void(bool)> h) {
  composited_handler_ = std::move(h);
}

void FakeHost::set_composited(bool on) {
  // The exchange returns the previous value, so repeating the current state neither logs nor calls
  // the handler. The state starts as true, which makes a first set_composited(true) do nothing.
  if (composited_.exchange(on) == on) return;
  log_.add(on ? "host compositor started" : "host compositor stopped");
  if (composited_handler_) composited_handler_(on);
}

}  // namespace tarvo::platform::fake
