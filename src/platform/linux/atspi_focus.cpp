#include "platform/linux/atspi_focus.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// A missing bus is looked for again after this.
constexpr auto kBusRetry = std::chrono::seconds(10);
// The search for the focused element stops after this many elements.
constexpr int kMaxVisited = 3000;
constexpr int kMaxDepth = 40;

// An accessible object: the bus name of its application and its object path.
struct Ref {
  std::string name;
  std::string path;
};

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
// session bus is autolaunched here.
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

GDBusConnection* connect_to(const std::string& address) {
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (c != nullptr) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

// One query: every call shares its deadline.
class Query {
 public:
  Query(GDBusConnection* bus, Clock::time_point deadline) : bus_(bus), deadline_(deadline) {}

  bool out_of_time() const { return Clock::now() >= deadline_; }

  // The reply, or nothing on any failure or when the time is up.
  GVariant* call(const Ref& r, const char* iface, const char* method, GVariant* params,
                 const char* reply_type) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, r.name.c_str(), r.path.c_str(), iface, method, params,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        int(left.count()), nullptr, &error);
    if (error != nullptr) {
      last_error_ = error->message;
      g_clear_error(&error);
    }
    return reply;
  }

  std::vector<Ref> children(const Ref& r) {
    std::vector<Ref> out;
    GVariant* v = call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", nullptr, "(a(so))");
    if (v == nullptr) return out;
    GVariantIter* it = nullptr;
    g_variant_get(v, "(a(so))", &it);
    const gchar* name;
    const gchar* path;
    while (g_variant_iter_next(it, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(it);
    g_variant_unref(v);
    return out;
  }

  // The two 32-bit words of the state set; none when unreadable.
  std::optional<uint64_t> states(const Ref& r) {
    GVariant* v = call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", nullptr, "(au)");
    if (v == nullptr) return std::nullopt;
    GVariantIter* it = nullptr;
    g_variant_get(v, "(au)", &it);
    uint64_t bits = 0;
    guint32 word;
    for (int i = 0; i < 2 && g_variant_iter_next(it, "u", &word); ++i)
      bits |= uint64_t(word) << (32 * i);
    g_variant_iter_free(it);
    g_variant_unref(v);
    return bits;
  }

  bool has(const Ref& r, AtspiStateType s) {
    std::optional<uint64_t> bits = states(r);
    return bits && ((*bits >> unsigned(s)) & 1u);
  }

  std::optional<uint32_t> pid_of(const std::string& bus_name) {
    GVariant* v = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (v == nullptr) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(v, "(u)", &pid);
    g_variant_unref(v);
    return pid;
  }

  std::optional<Ref> focused_by_collection(const Ref& window) {
    // Match rule: these states, all of them; no attributes, roles or interfaces.
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    uint64_t focused = uint64_t(1) << unsigned(ATSPI_STATE_FOCUSED);
    g_variant_builder_add(&states, "i", gint32(uint32_t(focused)));
    g_variant_builder_add(&states, "i", gint32(uint32_t(focused >> 32)));
    GVariant* rule = g_variant_new(
        "(aiia{ss}iaiiasib)", &states, gint32(ATSPI_Collection_MATCH_ALL), nullptr,
        gint32(ATSPI_Collection_MATCH_ALL), nullptr, gint32(ATSPI_Collection_MATCH_ALL), nullptr,
        gint32(ATSPI_Collection_MATCH_ALL), FALSE);
    GVariant* v =
        call(window, ATSPI_DBUS_INTERFACE_COLLECTION, "GetMatches",
             g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                           guint32(ATSPI_Collection_SORT_ORDER_CANONICAL), gint32(1), TRUE),
             "(a(so))");
    if (v == nullptr) return std::nullopt;
    GVariantIter* it = nullptr;
    g_variant_get(v, "(a(so))", &it);
    const gchar* name;
    const gchar* path;
    std::optional<Ref> out;
    if (g_variant_iter_next(it, "(&s&o)", &name, &path)) out = Ref{name, path};
    g_variant_iter_free(it);
    g_variant_unref(v);
    return out;
  }

  std::optional<Ref> focused_by_walk(const Ref& node, int depth, int& visited) {
    if (++visited > kMaxVisited || depth > kMaxDepth || out_of_time()) return std::nullopt;
    if (depth > 0 && has(node, ATSPI_STATE_FOCUSED)) return node;
    for (const Ref& child : children(node))
      if (auto hit = focused_by_walk(child, depth + 1, visited)) return hit;
    return std::nullopt;
  }

  // The focused element inside the active window of any application but
  // ours: our own main thread may be busy delivering and could not answer.
  std::optional<Ref> find_focused() {
    const uint32_t self = uint32_t(getpid());
    for (const Ref& app : children({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT})) {
      if (out_of_time()) break;
      std::optional<uint32_t> pid = pid_of(app.name);
      if (pid && *pid == self) continue;
      for (const Ref& win : children(app)) {
        if (!has(win, ATSPI_STATE_ACTIVE)) continue;
        if (auto hit = focused_by_collection(win)) return hit;
        int visited = 0;
        if (auto hit = focused_by_walk(win, 0, visited)) return hit;
      }
    }
    return std::nullopt;
  }

  std::string string_property(const Ref& r, const char* iface, const char* prop) {
    GVariant* v = call(r, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", iface, prop), "(v)");
    if (v == nullptr) return std::string();
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    std::string out;
    if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING))
      out = g_variant_get_string(inner, nullptr);
    if (inner != nullptr) g_variant_unref(inner);
    g_variant_unref(v);
    return out;
  }

  const std::string& last_error() const { return last_error_; }

 private:
  GDBusConnection* bus_;
  Clock::time_point deadline_;
  std::string last_error_;
};

// The control type in the words the field classification knows.
std::string control_type(Query& q, const Ref& r, uint32_t role, bool editable) {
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
  if (editable) return "Edit";
  GVariant* v = q.call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRoleName", nullptr, "(s)");
  if (v == nullptr) return std::string();
  const gchar* name = nullptr;
  g_variant_get(v, "(&s)", &name);
  std::string out = name != nullptr ? name : "";
  g_variant_unref(v);
  return out;
}

Result<FocusedElement> read_element(Query& q, const Ref& at);

Result<FocusedElement> read_focused(Query& q, std::optional<Ref>& found) {
  found = q.find_focused();
  if (!found) {
    if (q.out_of_time()) return err("the accessibility query timed out");
    return err("no focused element");
  }
  return read_element(q, *found);
}

Result<FocusedElement> read_element(Query& q, const Ref& at) {
  const Ref* r = &at;
  GVariant* role = q.call(*r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole", nullptr, "(u)");
  if (role == nullptr)
    return err("the focused element's role could not be read: " + q.last_error());
  guint32 role_code = 0;
  g_variant_get(role, "(u)", &role_code);
  g_variant_unref(role);

  FocusedElement e;
  std::optional<uint64_t> states = q.states(*r);
  e.editable = states && ((*states >> unsigned(ATSPI_STATE_EDITABLE)) & 1u);
  e.control_type = control_type(q, *r, role_code, e.editable);
  e.name = q.string_property(*r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Name");
  // GTK has no class names; web content reports its element's class here.
  if (GVariant* attrs =
          q.call(*r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetAttributes", nullptr, "(a{ss})")) {
    GVariant* dict = g_variant_get_child_value(attrs, 0);
    const gchar* cls = nullptr;
    if (g_variant_lookup(dict, "class", "&s", &cls) && cls != nullptr) e.class_name = cls;
    g_variant_unref(dict);
    g_variant_unref(attrs);
  }
  if (GVariant* ext = q.call(*r, ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents",
                             g_variant_new("(u)", guint32(ATSPI_COORD_TYPE_SCREEN)), "((iiii))")) {
    gint32 x, y, w, h;
    g_variant_get(ext, "((iiii))", &x, &y, &w, &h);
    if (w > 0 && h > 0) e.rect = Rect{x, y, uint32_t(w), uint32_t(h)};
    g_variant_unref(ext);
  }
  return e;
}

}  // namespace

// How long the reading of one element named by a focus event may take.
constexpr auto kEventReadTime = std::chrono::milliseconds(300);

struct AtspiFocus::Impl {
  std::mutex m;
  GDBusConnection* bus = nullptr;
  Clock::time_point next_bus_check{};

  // What the focus events and live searches saw last.
  std::mutex seen_m;
  std::optional<FocusSighting> seen;

  // The focus-event listener: a thread with a main context of its own.
  std::once_flag listen_once;
  std::thread listener;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;

  ~Impl() {
    if (loop != nullptr) {
      g_main_loop_quit(loop);
      if (listener.joinable()) listener.join();
      g_main_loop_unref(loop);
      g_main_context_unref(ctx);
    }
    if (bus != nullptr) g_object_unref(bus);
  }

  void remember(FocusSighting s) {
    std::lock_guard<std::mutex> g(seen_m);
    seen = std::move(s);
  }

  // Starts listening for focus changes once a bus is there.
  void listen(GDBusConnection* c) {
    std::call_once(listen_once, [this, c] {
      ctx = g_main_context_new();
      loop = g_main_loop_new(ctx, FALSE);
      GDBusConnection* own = static_cast<GDBusConnection*>(g_object_ref(c));
      listener = std::thread([this, own] { run_listener(own); });
    });
  }

  void run_listener(GDBusConnection* c) {
    g_main_context_push_thread_default(ctx);
    // Applications send only the events some listener asked the registry for.
    // The registry's signature grew over time: event, properties, bus name.
    constexpr const char* kEvent = "object:state-changed:focused";
    for (int form = 0; form < 3; ++form) {
      GVariant* args = form == 0   ? g_variant_new("(sass)", kEvent, nullptr, "")
                       : form == 1 ? g_variant_new("(sas)", kEvent, nullptr)
                                   : g_variant_new("(s)", kEvent);
      GError* error = nullptr;
      GVariant* r = g_dbus_connection_call_sync(
          c, ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_REGISTRY, ATSPI_DBUS_INTERFACE_REGISTRY,
          "RegisterEvent", args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
      g_clear_error(&error);
      if (r != nullptr) {
        g_variant_unref(r);
        break;
      }
    }
    guint sub = g_dbus_connection_signal_subscribe(
        c, nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_state_changed, this, nullptr);
    g_main_loop_run(loop);
    g_dbus_connection_signal_unsubscribe(c, sub);
    g_main_context_pop_thread_default(ctx);
    g_object_unref(c);
  }

  static void on_state_changed(GDBusConnection* c, const gchar* sender, const gchar* path,
                               const gchar*, const gchar*, GVariant* params, gpointer self) {
    if (sender == nullptr || path == nullptr ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})")))
      return;
    gint32 gained = 0;
    g_variant_get_child(params, 1, "i", &gained);
    if (gained != 1) return;
    auto* impl = static_cast<Impl*>(self);
    Query q(c, Clock::now() + kEventReadTime);
    std::optional<uint32_t> pid = q.pid_of(sender);
    if (!pid) return;
    FocusSighting s;
    s.pid = *pid;
    // Our own pages are not read: our main thread may be the one that is busy.
    if (*pid != uint32_t(getpid())) {
      Result<FocusedElement> e = read_element(q, Ref{sender, path});
      if (!e) return;
      s.element = std::move(*e);
    }
    impl->remember(std::move(s));
  }

  // The accessibility bus, connected once; without one, none, and it is
  // looked for again only after kBusRetry.
  GDBusConnection* connection() {
    std::lock_guard<std::mutex> g(m);
    if (bus != nullptr && g_dbus_connection_is_closed(bus)) {
      g_object_unref(bus);
      bus = nullptr;
    }
    if (bus != nullptr) return static_cast<GDBusConnection*>(g_object_ref(bus));
    auto now = Clock::now();
    if (now < next_bus_check) return nullptr;
    std::string address = root_bus_address();
    if (address.empty()) address = session_bus_address();
    bus = connect_to(address);
    if (bus == nullptr) {
      next_bus_check = now + kBusRetry;
      return nullptr;
    }
    return static_cast<GDBusConnection*>(g_object_ref(bus));
  }
};

AtspiFocus::AtspiFocus() : impl_(std::make_unique<Impl>()) {}
AtspiFocus::~AtspiFocus() = default;

Result<FocusedElement> AtspiFocus::focused_element(uint64_t timeout_ms) {
  // Finding and connecting the bus happens once, before the query's own time.
  GDBusConnection* bus = impl_->connection();
  if (bus == nullptr) return err("no accessibility bus");
  impl_->listen(bus);
  Query q(bus, Clock::now() + std::chrono::milliseconds(timeout_ms));
  std::optional<Ref> found;
  Result<FocusedElement> r = read_focused(q, found);
  if (r && found)
    if (std::optional<uint32_t> pid = q.pid_of(found->name))
      impl_->remember(FocusSighting{*r, *pid});
  g_object_unref(bus);
  return r;
}

std::optional<FocusSighting> AtspiFocus::last_focus() {
  // The first call connects and starts the listener; the answer never waits
  // for a search of the tree.
  if (GDBusConnection* bus = impl_->connection()) {
    impl_->listen(bus);
    g_object_unref(bus);
  }
  std::lock_guard<std::mutex> g(impl_->seen_m);
  return impl_->seen;
}

}  // namespace tarvo::platform::linux_backend
