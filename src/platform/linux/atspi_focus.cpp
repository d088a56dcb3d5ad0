#include "platform/linux/atspi_focus.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::linux_backend {
namespace {

// Each D-Bus call libatspi makes gives up after this.
constexpr int kCallTimeoutMs = 250;
// A missing bus is looked for again after this.
constexpr auto kBusRetry = std::chrono::seconds(10);
// The search for the focused element stops after this many elements.
constexpr int kMaxVisited = 3000;
constexpr int kMaxDepth = 40;

std::string take_string(gchar* s) {
  if (s == nullptr) return std::string();
  std::string out(s);
  g_free(s);
  return out;
}

// The address on the X root window, where a desktop session publishes it.
std::string root_bus_address() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::string();
  x11::own_display(d);
  std::string out;
  Atom prop = XInternAtom(d, "AT_SPI_BUS", True);
  if (prop != None) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1024, False, XA_STRING, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 8) out.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
  }
  x11::forget_display(d);
  XCloseDisplay(d);
  return out;
}

// The session bus's answer to org.a11y.Bus.GetAddress, which starts the bus
// launcher when it is installed. Only an existing session bus is asked, so no
// bus is autolaunched here.
std::string session_bus_address() {
  const char* env = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  bool have_session = env != nullptr && *env != '\0';
  if (!have_session && runtime != nullptr) {
    std::string path = std::string(runtime) + "/bus";
    have_session = access(path.c_str(), F_OK) == 0;
  }
  if (!have_session) return std::string();
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::string();
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  std::string out;
  if (reply != nullptr) {
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    if (address != nullptr) out = address;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return out;
}

// True when a connection to the address really opens.
bool bus_answers(const std::string& address) {
  if (address.empty()) return false;
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (c == nullptr) return false;
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return true;
}

// libatspi prefers the root property; a stale one would abort it, so the
// address it will pick is the one that must answer.
bool accessibility_bus_present() {
  std::string root = root_bus_address();
  if (!root.empty()) return bus_answers(root);
  return bus_answers(session_bus_address());
}

bool has_state(AtspiAccessible* a, AtspiStateType s) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (set == nullptr) return false;
  bool on = atspi_state_set_contains(set, s);
  g_object_unref(set);
  return on;
}

// The control type in the words the field classification knows.
std::string control_type(AtspiAccessible* a, AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return "Edit";
    case ATSPI_ROLE_COMBO_BOX:
      return "ComboBox";
    case ATSPI_ROLE_TERMINAL:
      return "Terminal";
    default:
      break;
  }
  // Web pages mark their rich text boxes as editable sections.
  if (has_state(a, ATSPI_STATE_EDITABLE)) return "Edit";
  return take_string(atspi_role_get_name(role));
}

AtspiAccessible* focused_by_collection(AtspiAccessible* window) {
  AtspiCollection* coll = atspi_accessible_get_collection_iface(window);
  if (coll == nullptr) return nullptr;
  GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  AtspiStateType focused = ATSPI_STATE_FOCUSED;
  g_array_append_val(states, focused);
  AtspiStateSet* set = atspi_state_set_new(states);
  g_array_free(states, TRUE);
  AtspiMatchRule* rule = atspi_match_rule_new(
      set, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
  g_object_unref(set);
  GError* error = nullptr;
  GArray* found = atspi_collection_get_matches(coll, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                               TRUE, &error);
  g_clear_error(&error);
  g_object_unref(rule);
  g_object_unref(coll);
  AtspiAccessible* out = nullptr;
  if (found != nullptr) {
    for (guint i = 0; i < found->len; ++i) {
      AtspiAccessible* a = g_array_index(found, AtspiAccessible*, i);
      if (out == nullptr)
        out = a;
      else
        g_object_unref(a);
    }
    g_array_free(found, TRUE);
  }
  return out;
}

// Depth-first search for the focused element, bounded.
AtspiAccessible* focused_by_walk(AtspiAccessible* node, int depth, int& visited) {
  if (++visited > kMaxVisited || depth > kMaxDepth) return nullptr;
  if (depth > 0 && has_state(node, ATSPI_STATE_FOCUSED))
    return static_cast<AtspiAccessible*>(g_object_ref(node));
  GError* error = nullptr;
  int n = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  for (int i = 0; i < n && visited <= kMaxVisited; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    g_clear_error(&error);
    if (child == nullptr) continue;
    AtspiAccessible* hit = focused_by_walk(child, depth + 1, visited);
    g_object_unref(child);
    if (hit != nullptr) return hit;
  }
  return nullptr;
}

// The focused element inside the active window of any application but ours:
// our own main thread may be busy delivering and could not answer.
AtspiAccessible* find_focused() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return nullptr;
  GError* error = nullptr;
  int apps = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  AtspiAccessible* out = nullptr;
  const guint self = guint(getpid());
  for (int i = 0; i < apps && out == nullptr; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (app == nullptr) continue;
    guint pid = atspi_accessible_get_process_id(app, &error);
    g_clear_error(&error);
    if (pid != self) {
      int windows = atspi_accessible_get_child_count(app, &error);
      g_clear_error(&error);
      for (int w = 0; w < windows && out == nullptr; ++w) {
        AtspiAccessible* win = atspi_accessible_get_child_at_index(app, w, &error);
        g_clear_error(&error);
        if (win == nullptr) continue;
        if (has_state(win, ATSPI_STATE_ACTIVE)) {
          out = focused_by_collection(win);
          if (out == nullptr) {
            int visited = 0;
            out = focused_by_walk(win, 0, visited);
          }
        }
        g_object_unref(win);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

Result<FocusedElement> read_focused() {
  AtspiAccessible* a = find_focused();
  if (a == nullptr) return err("no focused element");
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(a, &error);
  if (error != nullptr) {
    std::string why = error->message;
    g_clear_error(&error);
    g_object_unref(a);
    return err("the focused element's role could not be read: " + why);
  }
  FocusedElement e;
  e.control_type = control_type(a, role);
  e.name = take_string(atspi_accessible_get_name(a, &error));
  g_clear_error(&error);
  // GTK has no class names; web content reports its element's class here.
  if (GHashTable* attrs = atspi_accessible_get_attributes(a, &error)) {
    if (auto* cls = static_cast<const char*>(g_hash_table_lookup(attrs, "class")))
      e.class_name = cls;
    g_hash_table_unref(attrs);
  }
  g_clear_error(&error);
  if (AtspiComponent* comp = atspi_accessible_get_component_iface(a)) {
    if (AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, &error)) {
      if (r->width > 0 && r->height > 0)
        e.rect = Rect{r->x, r->y, uint32_t(r->width), uint32_t(r->height)};
      g_free(r);
    }
    g_clear_error(&error);
    g_object_unref(comp);
  }
  g_object_unref(a);
  return e;
}

}  // namespace

struct AtspiFocus::Impl {
  std::mutex m;
  bool running = false;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread worker;
  // Worker state.
  bool initialised = false;
  std::chrono::steady_clock::time_point next_bus_check{};

  ~Impl() {
    if (!running) return;
    g_main_loop_quit(loop);
    worker.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void start() {
    std::lock_guard<std::mutex> g(m);
    if (running) return;
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    worker = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    running = true;
  }

  // On the worker.
  Result<FocusedElement> query() {
    if (!initialised) {
      auto now = std::chrono::steady_clock::now();
      if (now < next_bus_check) return err("no accessibility bus");
      if (!accessibility_bus_present()) {
        next_bus_check = now + kBusRetry;
        return err("no accessibility bus");
      }
      int started = atspi_init();
      if (started != 0 && started != 1) return err("the accessibility library did not start");
      // Its D-Bus traffic is dispatched here, never on the GTK loop.
      atspi_set_main_context(context);
      atspi_set_timeout(kCallTimeoutMs, -1);
      // Nothing here listens for events, so cached states would go stale.
      if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
        atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
        g_object_unref(desktop);
      }
      initialised = true;
    }
    return read_focused();
  }
};

AtspiFocus::AtspiFocus() : impl_(std::make_unique<Impl>()) {}
AtspiFocus::~AtspiFocus() = default;

Result<FocusedElement> AtspiFocus::focused_element(uint64_t timeout_ms) {
  impl_->start();
  using Answer = Result<FocusedElement>;
  struct Job {
    Impl* impl;
    std::promise<Answer> promise;
  };
  auto* job = new Job{impl_.get(), {}};
  std::future<Answer> answer = job->promise.get_future();
  g_main_context_invoke_full(
      impl_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->promise.set_value(j->impl->query());
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
  if (answer.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
    return err("the accessibility query timed out");
  return answer.get();
}

}  // namespace tarvo::platform::linux_backend
