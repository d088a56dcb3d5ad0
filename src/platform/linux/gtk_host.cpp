// The host's core: the main loop and posting onto it, the single-instance
// guard, the window registry and the handlers the pages and windows report to.
#include "platform/linux/gtk_host.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/linux/gtk_host_private.h"
#include "platform/linux/gtk_scale.h"
#include "platform/linux/x11_compositor_watch.h"
#include "platform/linux/x11_errors.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {

GdkPixbuf* pixbuf_from(const Image& img) {
  if (img.empty() || img.rgba.size() < size_t(img.width) * img.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(img.width),
                                            int(img.height), int(img.width) * 4);
  g_bytes_unref(bytes);
  return pb;
}

GList* icon_list_from(const Image& img) {
  GdkPixbuf* full = pixbuf_from(img);
  if (full == nullptr) return nullptr;
  static constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
  GList* list = nullptr;
  int w = int(img.width), h = int(img.height);
  for (int size : kSizes) {
    if (size > std::max(w, h)) break;
    int sw = std::max(1, w * size / std::max(w, h)), sh = std::max(1, h * size / std::max(w, h));
    if (GdkPixbuf* p = gdk_pixbuf_scale_simple(full, sw, sh, GDK_INTERP_HYPER))
      list = g_list_append(list, p);
  }
  // A picture smaller than every size goes as it is.
  if (list == nullptr) list = g_list_append(list, g_object_ref(full));
  g_object_unref(full);
  return list;
}

GtkHost::GtkHost() : main_thread_(std::this_thread::get_id()) {}

GtkHost::~GtkHost() = default;

void GtkHost::post(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  // Always queued, also from the main thread: a caller that posts while it
  // holds a lock must not run the closure (and take that lock) right there.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool GtkHost::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void GtkHost::set_single_instance(
    std::string identifier, std::function<void(std::vector<std::string>, std::string)> on_second) {
  identifier_ = std::move(identifier);
  on_second_ = std::move(on_second);
}

void GtkHost::set_command_handler(CommandHandler handler) {
  commands_ = std::move(handler);
}

void GtkHost::set_window_event_handler(std::function<void(const WindowEvent&)> h) {
  window_events_ = std::move(h);
}

void GtkHost::set_menu_event_handler(std::function<void(const std::string&)> h) {
  menu_events_ = std::move(h);
}

void GtkHost::handle_command(const std::string&, CommandCall call) {
  std::string name = call.name;
  auto reply = call.reply;
  if (!commands_ || !commands_(std::move(call))) reply->reject(unknown_command_text(name));
}

void GtkHost::emit_window_event(const WindowEvent& e) {
  // The page's own frame is on screen now: what stood in for it goes.
  if (e.kind == WindowEventKind::PagePainted && stand_in_ && e.label == stand_in_label_) {
    if (Status s = stand_in_->hide(); !s)
      err_line("Tarvo: the {} window's stand-in stays on screen: {}", e.label, s.error());
    stand_in_label_.clear();
  }
  if (window_events_) window_events_(e);
}

void GtkHost::emit_menu_event(const std::string& id) {
  if (menu_events_) menu_events_(id);
}

void GtkHost::listen_for_later_launches() {
  if (identifier_.empty()) return;
  // The listener thread acknowledges a later launch at once; the work waits
  // for the main thread, which may be busy in a delivery for seconds.
  Status s = guard_.listen([this](HandOver hand) {
    post([this, hand = std::move(hand)]() mutable {
      note_later_launch(hand.startup_id);
      if (on_second_) on_second_(std::move(hand.args), std::move(hand.cwd));
    });
  });
  if (!s)
    fatal(
        fmt::format("Tarvo: running the application failed: single-instance guard: {}", s.error()));
}

void GtkHost::note_later_launch(const std::string& startup_id) {
  std::optional<ServerTime> t = startup_id_time(startup_id);
  if (!t) {
    // Any window of ours gives the server's time; before the first one is
    // built the activation takes the time it is sent at.
    std::lock_guard<std::mutex> g(windows_mutex_);
    for (auto& [label, w] : windows_) {
      if (GdkWindow* gw = gtk_widget_get_window(w->widget())) {
        t = gdk_x11_get_server_time(gw);
        break;
      }
    }
  }
  if (t) activation_.asked_at(*t);
  if (!startup_id.empty()) gdk_notify_startup_complete_with_id(startup_id.c_str());
}

static std::vector<std::string> own_arguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Every page paints in software and this process draws with cairo alone, yet
// GDK's GLX probe and the engine's EGL display would each load Mesa, and with
// it LLVM, into this process: about 15 MB at rest for nothing. GDK is told to
// leave GL alone while it starts, and the EGL loader is started once with no
// driver, which it keeps for the life of the process. Both variables are put
// back before any web process starts, so that one still gets its EGL display.
// A variable the user set is left as it is. Answers whether GDK_GL is ours.
static bool keep_gl_out_of_this_process() {
  if (std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") == nullptr) {
    // The handle stays open: the engine links the same library.
    if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
      using GetDisplay = void* (*)(void*);
      if (auto get = reinterpret_cast<GetDisplay>(dlsym(egl, "eglGetDisplay"))) {
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/tarvo-no-egl-driver.json", 1);
        (void)get(nullptr);  // EGL_DEFAULT_DISPLAY
        unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
      }
    }
  }
  if (std::getenv("GDK_GL") != nullptr) return false;
  setenv("GDK_GL", "disable", 1);
  return true;
}

// The engine's memory-pressure watch wakes a thread here every few seconds
// to read the system's memory figures, and makes the web process read its
// whole /proc/self/smaps now and then: together more than half of the
// program's CPU at rest, to shrink caches that our few small pages hardly
// have. The engine reads the switch once, when the web context is made; it is
// taken out again right after, so that no program we start inherits it. A
// value the user set is kept. Answers whether the variable is ours.
static bool keep_memory_watch_off() {
  if (std::getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR") != nullptr) return false;
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
  return true;
}

// What the program frees (a snip's buffers, the start-up's page loads) stays
// in the allocator's arenas unless it is handed back; at rest that was about
// 3 MB. Every 30 s costs one short walk of the heap.
static gboolean give_back_freed_memory(gpointer) {
  malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

int GtkHost::run(std::function<Status()> setup) {
  if (!identifier_.empty()) {
    char cwd[4096];
    std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    std::string error;
    // A launcher's startup id goes to the running instance, which shows the
    // hub in its name.
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    switch (guard_.acquire(identifier_, own_arguments(), dir, &error,
                           startup_id != nullptr ? startup_id : "")) {
      case SingleInstance::Outcome::HandedOver:
        return 0;
      case SingleInstance::Outcome::Failed:
        fatal(
            fmt::format("Tarvo: running the application failed: single-instance guard: {}", error));
      case SingleInstance::Outcome::First:
        break;
    }
  }

  gdk_set_allowed_backends("x11");
  const bool gdk_gl_ours = keep_gl_out_of_this_process();
  const bool memory_watch_ours = keep_memory_watch_off();
  const bool gtk_up = gtk_init_check(nullptr, nullptr);
  if (gdk_gl_ours) unsetenv("GDK_GL");
  if (!gtk_up) {
    const char* d = std::getenv("DISPLAY");
    fatal(fmt::format("Tarvo: cannot open the X display ({}). Tarvo needs an X11 session.",
                      d != nullptr && *d ? d : "DISPLAY is not set"));
  }
  x11::install_error_handler();
  compositor_watch().start(gdk_display_get_default(), [this](bool on) {
    {
      std::lock_guard<std::mutex> g(windows_mutex_);
      for (auto& [label, w] : windows_) w->compositing_changed(on);
    }
    if (composited_handler_) composited_handler_(on);
  });
  watch_desktop_scale(gtk_settings_get_default());
  gtk_ready_ = true;
  apply_default_icon();
  ensure_context();
  if (memory_watch_ours) unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
  listen_for_later_launches();

  post([this, setup = std::move(setup)] {
    Status s = setup();
    if (!s) fatal(fmt::format("Tarvo: setup failed: {}", s.error()));
  });
  g_timeout_add_seconds(30, give_back_freed_memory, nullptr);
  gtk_main();
  return exit_status_;
}

void GtkHost::quit(int status) {
  exit_status_ = status;
  if (on_main_thread())
    gtk_main_quit();
  else
    post([] { gtk_main_quit(); });
}

Result<Window*> GtkHost::build_window(const WindowSpec& window_spec) {
  if (!on_main_thread()) return err("windows are built on the main thread");
  if (window(window_spec.label) != nullptr)
    return err(fmt::format("a window labelled {} already exists", window_spec.label));
  ensure_context();
  auto w = std::make_unique<GtkWindowImpl>(this, window_spec);
  Status s = w->build(window_spec);
  if (!s) return Error{s.error()};
  Window* out = w.get();
  std::lock_guard<std::mutex> g(windows_mutex_);
  windows_[window_spec.label] = std::move(w);
  return out;
}

Window* GtkHost::window(const std::string& label) {
  // Any thread may look a window up; windows are never removed.
  std::lock_guard<std::mutex> g(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkHost::set_default_window_icon(const Image& icon) {
  default_icon_ = icon;
  if (gtk_ready_) apply_default_icon();
}

void GtkHost::apply_default_icon() {
  if (GList* icons = icon_list_from(default_icon_)) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }
}

bool GtkHost::composited() const {
  // Unwatched only before the toolkit is up, when nothing is shown yet.
  return watched_compositor().value_or(true);
}

void GtkHost::set_composited_handler(std::function<void(bool)> h) {
  composited_handler_ = std::move(h);
}

void GtkHost::spawn_task(std::function<void()> f) {
  try {
    std::thread(std::move(f)).detach();
  } catch (const std::system_error& e) {
    fatal(fmt::format("Tarvo: failed to start a task thread: {}", e.what()));
  }
}

}  // namespace tarvo::platform::linux_backend
