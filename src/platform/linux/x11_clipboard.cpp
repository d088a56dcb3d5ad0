#include "platform/linux/x11_clipboard.h"

#include <fmt/format.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/clipboard_png.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

constexpr auto kAnswerWait = std::chrono::milliseconds(3000);
// A receiver that stops taking an incremental transfer is dropped after this.
constexpr auto kTransferIdle = std::chrono::milliseconds(10000);
// Paste requests that arrive while the PNG is still being encoded wait this long.
constexpr auto kEncodeWait = std::chrono::milliseconds(10000);
constexpr auto kReadWait = std::chrono::milliseconds(2000);
// How long a ready image waits for a paste request in wait_served().
constexpr auto kUnaskedWait = std::chrono::milliseconds(50);
constexpr size_t kMaxReadBytes = size_t(256) << 20;
// What a kept clipboard may hold in all; forms past it are left out.
constexpr size_t kMaxKeepBytes = size_t(64) << 20;
// A receiver that asked and then asked nothing more for this long has what
// it wanted.
constexpr auto kQuietAfterAsk = std::chrono::milliseconds(150);

// The names Windows clipboard tools know, each offered as a 32-bit 0, and the
// hint KDE-style clipboard managers read.
constexpr const char* kMarkerNames[] = {"ExcludeClipboardContentFromMonitorProcessing",
                                        "CanIncludeInClipboardHistory",
                                        "CanUploadToCloudClipboard"};
constexpr const char* kPasswordHintName = "x-kde-passwordManagerHint";

// The bytes of one offer. An image's PNG is encoded on a thread of its own and
// may not be ready when the first request arrives.
struct Payload {
  std::mutex m;
  bool ready = false;
  std::string bytes;
  std::string error;

  void finish(Result<std::string> r) {
    std::lock_guard<std::mutex> g(m);
    if (r)
      bytes = std::move(*r);
    else
      error = r.error();
    ready = true;
  }
};

// One form of another program's clipboard, as its owner gave it.
struct RawPart {
  Atom target = None;
  Atom type = None;
  int format = 8;
  std::shared_ptr<Payload> data;
};

struct Content {
  bool is_image = false;
  // Forms read from another program and offered again as they were.
  std::vector<RawPart> raw;
  int served = 0;  // requests for the data answered in full
  // Requests of any target: a receiver that kept the data of an earlier
  // read asks only for the targets when it pastes.
  int asked = 0;
  SteadyClock::time_point asked_at{};
  std::optional<std::chrono::steady_clock::time_point> ready_at;
  // Kept for our own reads until the PNG is made; then those decode it (an
  // 8K cut's pixels are 133 MB, its PNG about 10).
  std::shared_ptr<const Image> image;
  std::shared_ptr<Payload> data;       // PNG or UTF-8 text
  bool marked = false;
  Time time = CurrentTime;
};

struct Wake {
  int fd = -1;
  Wake() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wake() {
    if (fd >= 0) close(fd);
  }
  void signal() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  void drain() const {
    uint64_t v;
    [[maybe_unused]] ssize_t n = read(fd, &v, sizeof v);
  }
};

// An incremental send to one receiver.
struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<Payload> data;
  std::shared_ptr<Content> of;
  bool whole = false;  // sent in one piece; else incrementally
  size_t offset = 0;
  Deadline deadline;
};

// A request that waits for its PNG.
struct Waiting {
  XSelectionRequestEvent request;
  std::shared_ptr<Content> content;
  Deadline deadline;
};

using ReadDone = std::function<void(Result<std::optional<std::string>>)>;

struct Read {
  Atom selection;
  Atom target;
  bool incremental = false;
  std::string bytes;
  Deadline deadline;
  ReadDone done;
  Deadline limit = Deadline::max();  // the whole read ends here
  Atom type = None;                  // of the data, as the owner sent it
  int format = 8;
};

// One selection as keep() found it: held by nobody, by us (the offer itself
// is kept) or by another program (its forms, read).
struct KeptSelection {
  Atom selection = None;
  bool held = false;
  std::shared_ptr<Content> offer;
};

class X11Keep : public ClipboardKeep {
 public:
  std::vector<KeptSelection> selections;
  size_t form_count = 0;
  bool missed = false;
  size_t forms() const override { return form_count; }
  bool partial() const override { return missed; }
};

// One thread that encodes the PNGs, in order, reusing its working memory.
class Encoder {
 public:
  ~Encoder() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void start(std::shared_ptr<Wake> wake) {
    wake_ = std::move(wake);
    thread_ = std::thread([this] { run(); });
  }

  void add(std::shared_ptr<const Image> image, std::shared_ptr<Payload> out) {
    {
      std::lock_guard<std::mutex> g(m_);
      jobs_.push_back({std::move(image), std::move(out)});
    }
    cv_.notify_one();
  }

 private:
  struct Job {
    std::shared_ptr<const Image> image;
    std::shared_ptr<Payload> out;
  };

  void run() {
    PngScratch scratch;
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job.out->finish(encode_clipboard_png(*job.image, scratch));
      job.image.reset();
      scratch.shrink();
      wake_->signal();
    }
  }

  std::shared_ptr<Wake> wake_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stop_ = false;
};

std::string latin1_to_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string valid_utf8(const std::string& in) {
  if (g_utf8_validate(in.data(), gssize(in.size()), nullptr)) return in;
  gchar* fixed = g_utf8_make_valid(in.data(), gssize(in.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace

struct X11Clipboard::Impl {
  // Set up once, on first use; then touched by the worker only.
  std::mutex start_mutex;
  bool started = false;
  Display* d = nullptr;
  Window win = 0;
  size_t chunk = 0;
  Atom clipboard = 0, primary = XA_PRIMARY, targets = 0, timestamp = 0, incr = 0, utf8 = 0,
       text_plain = 0, png = 0, stamp_prop = 0, read_prop = 0, password_hint = 0;
  Atom markers[3] = {0, 0, 0};
  // Targets that ask the owner to do something rather than give data.
  std::vector<Atom> not_data;
  // The format of the property last taken.
  int taken_format = 8;
  // The type and format of the last finished read.
  Atom read_type = None;
  int read_format = 8;
  // This program's last write, so a check before a paste can tell whether
  // the clipboard still holds it.
  std::weak_ptr<Content> last_write;

  std::shared_ptr<Wake> wake;
  Encoder encoder;
  std::thread worker;
  std::atomic<bool> stop{false};
  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;

  // Worker state. What we offer on the clipboard, and on the primary
  // selection (a terminal's paste): one offer may stand on both.
  std::shared_ptr<Content> content;
  std::shared_ptr<Content> primary_content;
  std::vector<Transfer> transfers;
  std::vector<Waiting> waiting;
  std::optional<Read> read;

  // One read at a time from the callers' side.
  std::mutex read_mutex;

  // The last image handed to the encoder, so that a retried write of the
  // same image does not encode it again.
  std::mutex encode_mutex;
  std::weak_ptr<const Image> encoded_image;
  std::shared_ptr<Payload> encoded;

  ~Impl() {
    if (!started) return;
    stop = true;
    wake->signal();
    worker.join();
    XDestroyWindow(d, win);
    XSync(d, False);
    x11::forget_display(d);
    XCloseDisplay(d);
  }

  Status ensure_started() {
    std::lock_guard<std::mutex> g(start_mutex);
    if (started) return Status();
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return err("cannot open the X display for the clipboard");
    x11::own_display(d);
    win = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, win, PropertyChangeMask);
    const char* names[] = {"CLIPBOARD",     "TARGETS",
                           "TIMESTAMP",     "INCR",
                           "UTF8_STRING",   "text/plain;charset=utf-8",
                           "image/png",     "_TARVO_STAMP",
                           "_TARVO_READ",   kPasswordHintName,
                           kMarkerNames[0], kMarkerNames[1],
                           kMarkerNames[2]};
    Atom atoms[13];
    XInternAtoms(d, const_cast<char**>(names), 13, False, atoms);
    clipboard = atoms[0];
    targets = atoms[1];
    timestamp = atoms[2];
    incr = atoms[3];
    utf8 = atoms[4];
    text_plain = atoms[5];
    png = atoms[6];
    stamp_prop = atoms[7];
    read_prop = atoms[8];
    password_hint = atoms[9];
    for (int i = 0; i < 3; ++i) markers[i] = atoms[10 + i];
    const char* verbs[] = {"MULTIPLE", "DELETE", "SAVE_TARGETS", "INSERT_SELECTION",
                           "INSERT_PROPERTY"};
    Atom verb_atoms[5];
    XInternAtoms(d, const_cast<char**>(verbs), 5, False, verb_atoms);
    not_data.assign(std::begin(verb_atoms), std::end(verb_atoms));
    not_data.push_back(targets);
    not_data.push_back(timestamp);
    long max_units = XExtendedMaxRequestSize(d);
    if (max_units == 0) max_units = XMaxRequestSize(d);
    chunk = std::min<size_t>(size_t(1) << 20, size_t(max_units) * 4 - 1024);
    wake = std::make_shared<Wake>();
    if (wake->fd < 0) {
      XCloseDisplay(d);
      d = nullptr;
      return err("cannot create the clipboard thread's wake-up");
    }
    XSync(d, False);
    encoder.start(wake);
    worker = std::thread([this] { loop(); });
    started = true;
    return Status();
  }

  // Runs f on the worker; the future gets the answer f hands to its callback.
  template <class T>
  std::future<Result<T>> post(std::function<void(std::function<void(Result<T>)>)> f) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::future<Result<T>> answer = promise->get_future();
    {
      std::lock_guard<std::mutex> g(tasks_mutex);
      tasks.push_back([f, promise, once] {
        f([promise, once](Result<T> r) {
          if (!once->exchange(true)) promise->set_value(std::move(r));
        });
      });
    }
    wake->signal();
    return answer;
  }

  // The same, waiting at most `wait` for the answer.
  template <class T>
  Result<T> call(std::function<void(std::function<void(Result<T>)>)> f,
                 std::chrono::milliseconds wait = kAnswerWait) {
    std::future<Result<T>> answer = post<T>(std::move(f));
    if (answer.wait_for(wait) != std::future_status::ready)
      return err("the clipboard did not answer in time");
    return answer.get();
  }

  // Asks the worker until done() holds there, the time is up or it stops
  // answering; without a started worker there is nothing of ours to wait on.
  void poll_until(uint64_t timeout_ms, std::chrono::milliseconds pause,
                  std::function<bool()> done) {
    {
      std::lock_guard<std::mutex> g(start_mutex);
      if (!started) return;
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    while (SteadyClock::now() < deadline) {
      Result<bool> r =
          call<bool>([done](std::function<void(Result<bool>)> answer) { answer(done()); },
                     std::chrono::milliseconds(timeout_ms));
      if (!r || *r) return;
      std::this_thread::sleep_for(pause);
    }
  }

  void loop() {
    while (!stop) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard<std::mutex> g(tasks_mutex);
        now.swap(tasks);
      }
      for (auto& t : now) t();
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        handle(ev);
      }
      serve_ready();
      forget_encoded_pixels();
      expire();
      XFlush(d);
      // Writing a large property can make Xlib read events into its queue;
      // those would never wake poll().
      if (XEventsQueued(d, QueuedAlready) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake->fd, POLLIN, 0}};
      poll(fds, 2, poll_timeout());
      if (fds[1].revents & POLLIN) wake->drain();
    }
  }

  void forget_encoded_pixels() {
    for (Atom sel : {clipboard, primary}) {
      std::shared_ptr<Content>& c = offer_on(sel);
      if (!c || !c->image) continue;
      std::lock_guard<std::mutex> g(c->data->m);
      if (c->data->ready && c->data->error.empty()) c->image.reset();
    }
  }

  int poll_timeout() const {
    std::optional<Deadline> soonest;
    auto consider = [&](Deadline t) {
      if (!soonest || t < *soonest) soonest = t;
    };
    for (const auto& t : transfers) consider(t.deadline);
    for (const auto& w : waiting) consider(w.deadline);
    if (read) consider(read->deadline);
    if (!soonest) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*soonest - SteadyClock::now());
    return int(std::clamp<int64_t>(ms.count() + 1, 0, 60000));
  }

  // A server timestamp, from a zero-length append to our own window.
  Time server_time() {
    XChangeProperty(d, win, stamp_prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    XIfEvent(
        d, &ev,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
          auto* self = reinterpret_cast<Impl*>(arg);
          return e->type == PropertyNotify && e->xproperty.window == self->win &&
                 e->xproperty.atom == self->stamp_prop;
        },
        reinterpret_cast<XPointer>(this));
    return ev.xproperty.time;
  }

  // Whether our content is still the clipboard's. Another program may have
  // taken it a moment ago (after a synthetic Ctrl+C) without its clear
  // having been handled yet.
  bool still_owner() {
    if (!content) return false;
    if (XGetSelectionOwner(d, clipboard) == win) return true;
    content.reset();
    return false;
  }

  std::shared_ptr<Content>& offer_on(Atom selection) {
    return selection == primary ? primary_content : content;
  }

  Status take(std::shared_ptr<Content> c, bool with_primary = false) {
    Time t = server_time();
    XSetSelectionOwner(d, clipboard, win, t);
    if (with_primary) XSetSelectionOwner(d, primary, win, t);
    if (XGetSelectionOwner(d, clipboard) != win)
      return err("another program kept hold of the clipboard");
    c->time = t;
    if (with_primary && XGetSelectionOwner(d, primary) == win) primary_content = c;
    last_write = c;
    content = std::move(c);
    return Status();
  }

  // Offers c on one selection; not a write of this program's own.
  bool take_on(Atom sel, const std::shared_ptr<Content>& c) {
    Time t = server_time();
    XSetSelectionOwner(d, sel, win, t);
    if (XGetSelectionOwner(d, sel) != win) return false;
    c->time = t;
    offer_on(sel) = c;
    return true;
  }

  // Reads every data form of a selection another program owns, one after the
  // other; what cannot be read in time is left out and counted.
  void keep_selection(Atom sel, Deadline limit, std::shared_ptr<X11Keep> keep,
                      std::function<void()> done) {
    Window owner = XGetSelectionOwner(d, sel);
    if (owner == None) {
      keep->selections.push_back({sel, false, nullptr});
      return done();
    }
    if (owner == win) {
      std::shared_ptr<Content> c = offer_on(sel);
      keep->selections.push_back({sel, c != nullptr, c});
      if (c) keep->form_count += c->is_image ? 1 : (c->raw.empty() ? 2 : c->raw.size());
      return done();
    }
    begin_read(
        sel, targets,
        [this, sel, limit, keep, done](Result<std::optional<std::string>> r) {
          std::vector<Atom> wanted;
          if (r && r->has_value()) {
            const std::string& raw = **r;
            for (size_t i = 0; i + sizeof(long) <= raw.size(); i += sizeof(long)) {
              long a;
              std::memcpy(&a, raw.data() + i, sizeof a);
              Atom atom = Atom(a);
              if (atom == None ||
                  std::find(not_data.begin(), not_data.end(), atom) != not_data.end() ||
                  std::find(wanted.begin(), wanted.end(), atom) != wanted.end())
                continue;
              wanted.push_back(atom);
            }
          } else {
            keep->missed = true;
          }
          auto c = std::make_shared<Content>();
          c->data = std::make_shared<Payload>();
          c->data->finish(std::string());
          keep->selections.push_back({sel, true, c});
          read_forms(sel, std::move(wanted), 0, c, 0, limit, keep, done);
        },
        limit);
  }

  void read_forms(Atom sel, std::vector<Atom> wanted, size_t i, std::shared_ptr<Content> c,
                  size_t bytes, Deadline limit, std::shared_ptr<X11Keep> keep,
                  std::function<void()> done) {
    if (i == wanted.size()) return done();
    if (SteadyClock::now() >= limit) {
      keep->missed = true;
      return done();
    }
    Atom target = wanted[i];
    begin_read(
        sel, target,
        [this, sel, wanted, i, c, bytes, limit, keep, done,
         target](Result<std::optional<std::string>> r) mutable {
          if (r && r->has_value() && bytes + (*r)->size() <= kMaxKeepBytes) {
            auto data = std::make_shared<Payload>();
            bytes += (*r)->size();
            data->finish(std::move(**r));
            c->raw.push_back({target, read_type, read_format, std::move(data)});
            ++keep->form_count;
          } else {
            keep->missed = true;
          }
          read_forms(sel, std::move(wanted), i + 1, c, bytes, limit, keep, done);
        },
        limit);
  }

  void put_back(const X11Keep& keep, bool over_anything) {
    for (const KeptSelection& k : keep.selections) {
      Window owner = XGetSelectionOwner(d, k.selection);
      std::shared_ptr<Content>& slot = offer_on(k.selection);
      const bool ours = owner == win && slot != nullptr;
      if (!ours && !over_anything) continue;
      if (k.held) {
        (void)take_on(k.selection, k.offer);
      } else if (owner != None) {
        XSetSelectionOwner(d, k.selection, None, server_time());
        slot.reset();
      }
    }
  }

  // Hands back an offer that its writer stopped waiting for, so the
  // clipboard never holds a write that was reported failed.
  void give_back(const std::shared_ptr<Content>& c) {
    for (Atom sel : {clipboard, primary}) {
      std::shared_ptr<Content>& slot = offer_on(sel);
      if (slot != c) continue;
      if (XGetSelectionOwner(d, sel) == win) XSetSelectionOwner(d, sel, None, c->time);
      slot.reset();
    }
  }

  void handle(XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest:
        answer(ev.xselectionrequest, offer_on(ev.xselectionrequest.selection));
        break;
      case SelectionClear: {
        // A clear from before our latest claim is stale.
        Atom sel = ev.xselectionclear.selection;
        if (sel != clipboard && sel != primary) break;
        std::shared_ptr<Content>& slot = offer_on(sel);
        if (slot && ev.xselectionclear.time >= slot->time) slot.reset();
        break;
      }
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete)
          next_chunk(ev.xproperty.window, ev.xproperty.atom);
        else if (ev.xproperty.window == win && ev.xproperty.atom == read_prop && read &&
                 read->incremental)
          read_chunk();
        break;
      case SelectionNotify:
        if (read && !read->incremental && ev.xselection.requestor == win &&
            ev.xselection.selection == read->selection)
          read_answer(ev.xselection.property);
        break;
      default:
        break;
    }
  }

  std::vector<Atom> offered(const Content& c) const {
    std::vector<Atom> list = {targets, timestamp};
    if (!c.raw.empty()) {
      for (const RawPart& p : c.raw) list.push_back(p.target);
    } else if (c.is_image) {
      list.push_back(png);
    } else {
      list.push_back(utf8);
      list.push_back(text_plain);
    }
    if (c.marked) {
      for (Atom m : markers) list.push_back(m);
      list.push_back(password_hint);
    }
    return list;
  }

  bool is_marker(Atom a) const {
    return a == password_hint ||
           std::find(std::begin(markers), std::end(markers), a) != std::end(markers);
  }

  void reply(const XSelectionRequestEvent& r, Atom property) {
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.display = d;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    n.time = r.time;
    XEvent ev;
    ev.xselection = n;
    XSendEvent(d, r.requestor, False, NoEventMask, &ev);
  }

  // A paste that asked for our data and gets none is a lost delivery: say why.
  void refuse(const XSelectionRequestEvent& r, const std::string& why) {
    char* name = XGetAtomName(d, r.target);
    err_line("Tarvo clipboard: refused {} to window 0x{:x}: {}", name ? name : "?", r.requestor,
             why);
    if (name) XFree(name);
    reply(r, None);
  }

  void answer(const XSelectionRequestEvent& r, const std::shared_ptr<Content>& c) {
    // Obsolete clients name no property; the target then stands for it.
    Atom prop = r.property != None ? r.property : r.target;
    if (r.selection != clipboard && r.selection != primary) {
      reply(r, None);
      return;
    }
    if (!c) {
      refuse(r, "we hold no offer there any more");
      return;
    }
    ++c->asked;
    c->asked_at = SteadyClock::now();
    if (r.time != CurrentTime && r.time < c->time) {
      refuse(r, fmt::format("asked with a time ({}) from before our offer ({})", r.time, c->time));
      return;
    }
    if (r.target == targets) {
      std::vector<Atom> list = offered(*c);
      XChangeProperty(d, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
      reply(r, prop);
    } else if (r.target == timestamp) {
      long t = long(c->time);
      XChangeProperty(d, r.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
      reply(r, prop);
    } else if (!c->raw.empty()) {
      auto part = std::find_if(c->raw.begin(), c->raw.end(),
                               [&](const RawPart& p) { return p.target == r.target; });
      if (part == c->raw.end()) {
        reply(r, None);
      } else if (part->format == 8) {
        send(r.requestor, prop, part->type, part->data, c);
        reply(r, prop);
      } else {
        const std::string& b = part->data->bytes;
        size_t unit = part->format == 32 ? sizeof(long) : 2;
        XChangeProperty(d, r.requestor, prop, part->type, part->format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(b.data()), int(b.size() / unit));
        reply(r, prop);
      }
    } else if (c->marked && is_marker(r.target)) {
      static const unsigned char zero[4] = {0, 0, 0, 0};
      static const char secret[] = "secret";
      if (r.target == password_hint)
        XChangeProperty(d, r.requestor, prop, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(secret), 6);
      else
        XChangeProperty(d, r.requestor, prop, r.target, 8, PropModeReplace, zero, 4);
      reply(r, prop);
    } else if (c->is_image ? r.target == png : (r.target == utf8 || r.target == text_plain)) {
      bool ready, failed;
      {
        std::lock_guard<std::mutex> g(c->data->m);
        ready = c->data->ready;
        failed = !c->data->error.empty();
      }
      if (!ready) {
        waiting.push_back({r, c, SteadyClock::now() + kEncodeWait});
        return;
      }
      if (failed) {
        refuse(r, "its PNG could not be made");
        return;
      }
      send(r.requestor, prop, r.target, c->data, c);
      reply(r, prop);
    } else {
      reply(r, None);
    }
  }

  // Watches the receiver's property: it deletes it once it has read it, which
  // tells when the paste has its data.
  void send(Window requestor, Atom prop, Atom type, const std::shared_ptr<Payload>& data,
            const std::shared_ptr<Content>& of) {
    const std::string& bytes = data->bytes;
    // X reuses window ids: an unfinished transfer on the same window and
    // property belongs to a receiver that is gone.
    transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                   [&](const Transfer& t) {
                                     return t.requestor == requestor && t.property == prop;
                                   }),
                    transfers.end());
    XSelectInput(d, requestor, PropertyChangeMask);
    bool whole = bytes.size() <= chunk;
    if (whole) {
      XChangeProperty(d, requestor, prop, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    } else {
      long size = long(bytes.size());
      XChangeProperty(d, requestor, prop, incr, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
    }
    transfers.push_back(
        {requestor, prop, type, data, of, whole, 0, SteadyClock::now() + kTransferIdle});
  }

  void stop_watching(Window requestor) {
    bool still = std::any_of(transfers.begin(), transfers.end(),
                             [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still && requestor != win) XSelectInput(d, requestor, NoEventMask);
  }

  // The receiver took what it was given: hand over the next piece, or the
  // empty end; a transfer in one piece is done.
  void next_chunk(Window w, Atom prop) {
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == w && t.property == prop;
    });
    if (it == transfers.end()) return;
    if (it->whole) {
      ++it->of->served;
      transfers.erase(it);
      stop_watching(w);
      return;
    }
    const std::string& bytes = it->data->bytes;
    size_t n = std::min(chunk, bytes.size() - it->offset);
    XChangeProperty(d, w, prop, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data() + it->offset), int(n));
    if (n == 0) {
      ++it->of->served;
      transfers.erase(it);
      stop_watching(w);
      return;
    }
    it->offset += n;
    it->deadline = SteadyClock::now() + kTransferIdle;
  }

  void serve_ready() {
    for (size_t i = 0; i < waiting.size();) {
      bool ready;
      {
        std::lock_guard<std::mutex> g(waiting[i].content->data->m);
        ready = waiting[i].content->data->ready;
      }
      if (!ready) {
        ++i;
        continue;
      }
      Waiting w = std::move(waiting[i]);
      waiting.erase(waiting.begin() + long(i));
      answer(w.request, w.content);
    }
  }

  void expire() {
    auto now = SteadyClock::now();
    for (size_t i = 0; i < transfers.size();) {
      if (transfers[i].deadline > now) {
        ++i;
        continue;
      }
      Window w = transfers[i].requestor;
      transfers.erase(transfers.begin() + long(i));
      stop_watching(w);
    }
    for (size_t i = 0; i < waiting.size();) {
      if (waiting[i].deadline > now) {
        ++i;
        continue;
      }
      refuse(waiting[i].request, "its PNG was not ready in time");
      waiting.erase(waiting.begin() + long(i));
    }
    if (read && read->deadline <= now) finish_read(err("the clipboard's owner did not answer"));
  }

  // Reading what another program holds.
  void begin_read(Atom selection, Atom target, ReadDone done, Deadline limit = Deadline::max()) {
    if (XGetSelectionOwner(d, selection) == None) {
      done(std::optional<std::string>());
      return;
    }
    XDeleteProperty(d, win, read_prop);
    XConvertSelection(d, selection, target, read_prop, win, server_time());
    read = Read{selection,       target, false, {}, std::min(SteadyClock::now() + kReadWait, limit),
                std::move(done), limit};
  }

  // Asks for the owner's targets and reads the first wanted one it offers;
  // an owner that lists no targets is asked for the first wanted one directly.
  void read_best(Atom selection, std::vector<Atom> wanted, std::shared_ptr<Atom> picked,
                 ReadDone done, Deadline limit = Deadline::max()) {
    begin_read(
        selection, targets,
        [this, selection, wanted, picked, done, limit](Result<std::optional<std::string>> r) {
          if (!r) {
            done(std::move(r));
            return;
          }
          Atom choice = None;
          if (!r->has_value() || (*r)->size() < sizeof(long)) {
            choice = wanted.front();
          } else {
            const std::string& raw = **r;
            for (Atom w : wanted) {
              for (size_t i = 0; i + sizeof(long) <= raw.size() && choice == None;
                   i += sizeof(long)) {
                long a;
                std::memcpy(&a, raw.data() + i, sizeof a);
                if (Atom(a) == w) choice = w;
              }
              if (choice != None) break;
            }
          }
          if (choice == None) {
            done(std::optional<std::string>());
            return;
          }
          *picked = choice;
          begin_read(selection, choice, done, limit);
        },
        limit);
  }

  void finish_read(Result<std::optional<std::string>> r) {
    read_type = read->type;
    read_format = read->format;
    ReadDone done = std::move(read->done);
    read.reset();
    done(std::move(r));
  }

  // The whole property, deleted as it is read; nullopt when it is not there.
  std::optional<std::pair<Atom, std::string>> take_property() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, win, read_prop, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success)
      return std::nullopt;
    std::string bytes;
    taken_format = format == 0 ? 8 : format;
    if (data != nullptr) {
      size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
      bytes.assign(reinterpret_cast<char*>(data), items * unit);
      XFree(data);
    }
    if (type == None) return std::nullopt;
    return std::make_pair(type, std::move(bytes));
  }

  void read_answer(Atom property) {
    if (property == None) {
      finish_read(std::optional<std::string>());
      return;
    }
    auto p = take_property();
    if (!p) {
      finish_read(err("the clipboard's owner sent nothing"));
      return;
    }
    if (p->first == incr) {
      read->incremental = true;
      read->deadline = std::min(SteadyClock::now() + kReadWait, read->limit);
      return;
    }
    read->type = p->first;
    read->format = taken_format;
    finish_read(std::optional<std::string>(std::move(p->second)));
  }

  void read_chunk() {
    auto p = take_property();
    if (!p) return;  // our own deletion's echo
    read->type = p->first;
    read->format = taken_format;
    if (p->second.empty()) {
      finish_read(std::optional<std::string>(std::move(read->bytes)));
      return;
    }
    if (read->bytes.size() + p->second.size() > kMaxReadBytes) {
      finish_read(err("the clipboard holds more than this program reads"));
      return;
    }
    read->bytes += p->second;
    read->deadline = std::min(SteadyClock::now() + kReadWait, read->limit);
  }
};

X11Clipboard::X11Clipboard() : impl_(std::make_unique<Impl>()) {}
X11Clipboard::~X11Clipboard() = default;

namespace {

// Takes the clipboard for c. An attempt that is still queued when `wait` is
// over is cancelled for good; one that has begun is waited for, since it is
// then the write it becomes, and one that outlasts even that is handed back
// as soon as it is done: what the caller is told is what the clipboard holds.
Status write_content(X11Clipboard::Impl& impl, std::shared_ptr<Content> c,
                     std::chrono::milliseconds wait = kAnswerWait, bool with_primary = false) {
  enum : int { kQueued, kTaking, kTaken, kCancelled, kAbandoned };
  auto state = std::make_shared<std::atomic<int>>(kQueued);
  std::future<Result<bool>> answer =
      impl.post<bool>([&impl, c, state, with_primary](std::function<void(Result<bool>)> done) {
        int queued = kQueued;
        if (!state->compare_exchange_strong(queued, kTaking)) {
          done(err("the clipboard write was called off"));
          return;
        }
        Status s = impl.take(c, with_primary);
        int taking = kTaking;
        if (!state->compare_exchange_strong(taking, kTaken) && s) {
          impl.give_back(c);
          s = err("the clipboard write was called off");
        }
        if (s)
          done(true);
        else
          done(err(s.error()));
      });
  if (answer.wait_for(wait) != std::future_status::ready) {
    int queued = kQueued;
    if (state->compare_exchange_strong(queued, kCancelled))
      return err("the clipboard did not answer in time");
    if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
      int taking = kTaking;
      if (state->compare_exchange_strong(taking, kAbandoned))
        return err("the clipboard did not answer in time");
    }
  }
  Result<bool> r = answer.get();
  if (!r) return err(r.error());
  return Status();
}

}  // namespace

Status X11Clipboard::set_image(std::shared_ptr<const Image> img, bool private_write,
                               uint64_t answer_within_ms) {
  if (!img || img->empty()) return err("an empty image cannot go on the clipboard");
  if (img->rgba.size() != size_t(img->width) * img->height * 4)
    return err("the image's pixels do not match its size");
  if (Status s = impl_->ensure_started(); !s) return s;
  auto c = std::make_shared<Content>();
  c->is_image = true;
  c->image = std::move(img);
  c->data = std::make_shared<Payload>();
  c->marked = private_write;
  {
    // The PNG is made while ownership is taken and the paste keys go out;
    // a retry of the same image reuses it.
    std::lock_guard<std::mutex> g(impl_->encode_mutex);
    bool same = !impl_->encoded_image.expired() && !impl_->encoded_image.owner_before(c->image) &&
                !c->image.owner_before(impl_->encoded_image);
    if (same && impl_->encoded) {
      c->data = impl_->encoded;
    } else {
      impl_->encoder.add(c->image, c->data);
      impl_->encoded_image = c->image;
      impl_->encoded = c->data;
    }
  }
  return write_content(*impl_, c, std::chrono::milliseconds(answer_within_ms));
}

namespace {

Status write_text(X11Clipboard::Impl& impl, const std::string& utf8, bool private_write,
                  bool with_primary) {
  if (Status s = impl.ensure_started(); !s) return s;
  auto c = std::make_shared<Content>();
  c->data = std::make_shared<Payload>();
  c->data->finish(valid_utf8(utf8));
  c->marked = private_write;
  return write_content(impl, c, kAnswerWait, with_primary);
}

}  // namespace

Status X11Clipboard::set_text(const std::string& utf8, bool private_write) {
  return write_text(*impl_, utf8, private_write, false);
}

Status X11Clipboard::set_paste_text(const std::string& utf8, bool private_write) {
  return write_text(*impl_, utf8, private_write, true);
}

bool X11Clipboard::holds_own_private() {
  {
    std::lock_guard<std::mutex> g(impl_->start_mutex);
    if (!impl_->started) return false;
  }
  Impl& impl = *impl_;
  Result<bool> r = impl.call<bool>([&impl](std::function<void(Result<bool>)> done) {
    done(impl.still_owner() && impl.content->marked);
  });
  return r && *r;
}

Status X11Clipboard::mark_private(uint64_t answer_within_ms) {
  {
    std::lock_guard<std::mutex> g(impl_->start_mutex);
    if (!impl_->started) return Status();  // nothing of ours is on the clipboard
  }
  Impl& impl = *impl_;
  Result<bool> r = impl.call<bool>(
      [&impl](std::function<void(Result<bool>)> done) {
        if (impl.still_owner()) impl.content->marked = true;
        done(true);
      },
      std::chrono::milliseconds(answer_within_ms));
  if (!r) return err(r.error());
  return Status();
}

void X11Clipboard::wait_served(uint64_t timeout_ms) {
  Impl& impl = *impl_;
  impl.poll_until(timeout_ms, std::chrono::milliseconds(2), [&impl] {
    const std::shared_ptr<Content>& c = impl.content;
    if (!c) return true;
    {
      std::lock_guard<std::mutex> g(c->data->m);
      if (!c->data->ready) return false;
    }
    auto now = SteadyClock::now();
    if (!c->ready_at) c->ready_at = now;
    // A receiver that has not asked by now is not going to.
    return c->served > 0 || now - *c->ready_at >= kUnaskedWait;
  });
}

namespace {

const RawPart* raw_part(const Content& c, Atom target) {
  for (const RawPart& p : c.raw)
    if (p.target == target) return &p;
  return nullptr;
}

// A read of another program's clipboard, over once limit has passed.
Result<std::optional<std::string>> text_within(X11Clipboard::Impl& impl, Deadline limit,
                                               std::chrono::milliseconds wait,
                                               bool selection = false) {
  std::lock_guard<std::mutex> one(impl.read_mutex);
  if (Status s = impl.ensure_started(); !s) return err(s.error());
  auto picked = std::make_shared<Atom>(None);
  Result<std::optional<std::string>> r = impl.call<std::optional<std::string>>(
      [&impl, picked, limit, selection](ReadDone done) {
        const Atom sel = selection ? impl.primary : impl.clipboard;
        std::shared_ptr<Content> own = impl.offer_on(sel);
        if (own && XGetSelectionOwner(impl.d, sel) == impl.win) {
          if (!own->raw.empty()) {
            for (Atom t : {impl.utf8, impl.text_plain, Atom(XA_STRING)})
              if (const RawPart* p = raw_part(*own, t)) {
                *picked = t;
                return done(std::optional<std::string>(p->data->bytes));
              }
            return done(std::optional<std::string>());
          }
          if (own->is_image)
            done(std::optional<std::string>());
          else
            done(std::optional<std::string>(own->data->bytes));
          *picked = impl.utf8;
          return;
        }
        if (!selection) impl.content.reset();
        impl.read_best(sel, {impl.utf8, impl.text_plain, XA_STRING}, picked, std::move(done),
                       limit);
      },
      wait);
  if (!r || !r->has_value()) return r;
  // STRING is Latin-1; the others are UTF-8, but only as far as the sender says.
  if (*picked == XA_STRING) return std::optional<std::string>(latin1_to_utf8(**r));
  return std::optional<std::string>(valid_utf8(**r));
}

Result<std::optional<Image>> image_within(X11Clipboard::Impl& impl, Deadline limit,
                                          std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> one(impl.read_mutex);
  if (Status s = impl.ensure_started(); !s) return err(s.error());
  // Filled by the worker; shared, so a late answer after a timeout is harmless.
  auto own = std::make_shared<std::shared_ptr<const Image>>();
  auto picked = std::make_shared<Atom>(None);
  Result<std::optional<std::string>> png = impl.call<std::optional<std::string>>(
      [&impl, own, picked, limit](ReadDone done) {
        if (impl.still_owner()) {
          if (const RawPart* p = raw_part(*impl.content, impl.png))
            return done(std::optional<std::string>(p->data->bytes));
          if (!impl.content->is_image) return done(std::optional<std::string>());
          if (impl.content->image) {
            *own = impl.content->image;
            return done(std::optional<std::string>());
          }
          // Only a finished PNG lets go of the pixels.
          std::lock_guard<std::mutex> g(impl.content->data->m);
          return done(std::optional<std::string>(impl.content->data->bytes));
        }
        impl.read_best(impl.clipboard, {impl.png}, picked, std::move(done), limit);
      },
      wait);
  if (!png) return err(png.error());
  if (*own) return std::optional<Image>(**own);
  if (!png->has_value()) return std::optional<Image>();
  Result<Image> img = decode_clipboard_png(**png);
  if (!img) return err(img.error());
  return std::optional<Image>(std::move(*img));
}

// The answer arrives a little after the worker's own limit has ended the read.
constexpr auto kLimitSlack = std::chrono::milliseconds(100);

}  // namespace

Result<std::optional<std::string>> X11Clipboard::get_text() {
  return text_within(*impl_, Deadline::max(), kReadWait * 2 + std::chrono::milliseconds(500));
}

Result<std::optional<Image>> X11Clipboard::get_image() {
  return image_within(*impl_, Deadline::max(), kReadWait * 2 + std::chrono::milliseconds(500));
}

Result<std::optional<std::string>> X11Clipboard::read_text(uint64_t timeout_ms) {
  auto budget = std::chrono::milliseconds(timeout_ms);
  return text_within(*impl_, SteadyClock::now() + budget, budget + kLimitSlack);
}

Result<std::optional<std::string>> X11Clipboard::read_selection_text(uint64_t timeout_ms) {
  auto budget = std::chrono::milliseconds(timeout_ms);
  return text_within(*impl_, SteadyClock::now() + budget, budget + kLimitSlack, true);
}

Result<std::optional<Image>> X11Clipboard::read_image(uint64_t timeout_ms) {
  auto budget = std::chrono::milliseconds(timeout_ms);
  return image_within(*impl_, SteadyClock::now() + budget, budget + kLimitSlack);
}

Result<bool> X11Clipboard::has_content() {
  if (Status s = impl_->ensure_started(); !s) return err(s.error());
  Impl& impl = *impl_;
  return impl.call<bool>([&impl](std::function<void(Result<bool>)> done) {
    Window owner = XGetSelectionOwner(impl.d, impl.clipboard);
    done(owner != None && (owner != impl.win || impl.content != nullptr));
  });
}

Status X11Clipboard::clear() {
  if (Status s = impl_->ensure_started(); !s) return s;
  Impl& impl = *impl_;
  Result<bool> r = impl.call<bool>([&impl](std::function<void(Result<bool>)> done) {
    XSetSelectionOwner(impl.d, impl.clipboard, None, impl.server_time());
    if (impl.primary_content == impl.content) impl.primary_content.reset();
    impl.content.reset();
    done(XGetSelectionOwner(impl.d, impl.clipboard) == None);
  });
  if (!r) return err(r.error());
  if (!*r) return err("another program took the clipboard while it was being cleared");
  return Status();
}

bool X11Clipboard::holds_last_write() {
  {
    std::lock_guard<std::mutex> g(impl_->start_mutex);
    if (!impl_->started) return false;
  }
  Impl& impl = *impl_;
  Result<bool> r = impl.call<bool>([&impl](std::function<void(Result<bool>)> done) {
    std::shared_ptr<Content> last = impl.last_write.lock();
    done(last != nullptr && impl.still_owner() && impl.content == last);
  });
  return r && *r;
}

bool X11Clipboard::last_write_fetched() {
  {
    std::lock_guard<std::mutex> g(impl_->start_mutex);
    if (!impl_->started) return false;
  }
  Impl& impl = *impl_;
  Result<bool> r = impl.call<bool>([&impl](std::function<void(Result<bool>)> done) {
    std::shared_ptr<Content> last = impl.last_write.lock();
    done(last != nullptr && last->served > 0);
  });
  return r && *r;
}

int X11Clipboard::last_write_fetches() {
  {
    std::lock_guard<std::mutex> g(impl_->start_mutex);
    if (!impl_->started) return 0;
  }
  Impl& impl = *impl_;
  Result<int> r = impl.call<int>([&impl](std::function<void(Result<int>)> done) {
    std::shared_ptr<Content> last = impl.last_write.lock();
    done(last != nullptr ? last->asked : 0);
  });
  return r ? *r : 0;
}

void X11Clipboard::wait_fetched_after(int seen, uint64_t timeout_ms) {
  Impl& impl = *impl_;
  // Asked, and then quiet for a moment: a paste asks for the targets and
  // then, unless it kept them, for the data.
  impl.poll_until(timeout_ms, std::chrono::milliseconds(5), [&impl, seen] {
    std::shared_ptr<Content> last = impl.last_write.lock();
    if (last == nullptr || !impl.still_owner()) return true;
    if (last->asked <= seen) return false;
    if (SteadyClock::now() - last->asked_at < kQuietAfterAsk) return false;
    std::lock_guard<std::mutex> g(last->data->m);
    return last->data->ready && std::none_of(impl.transfers.begin(), impl.transfers.end(),
                                             [&](const Transfer& t) { return t.of == last; });
  });
}

Result<std::shared_ptr<const ClipboardKeep>> X11Clipboard::keep(bool with_primary,
                                                                uint64_t timeout_ms) {
  std::lock_guard<std::mutex> one(impl_->read_mutex);
  if (Status s = impl_->ensure_started(); !s) return err(s.error());
  Impl& impl = *impl_;
  auto budget = std::chrono::milliseconds(timeout_ms);
  const Deadline limit = SteadyClock::now() + budget;
  auto kept = std::make_shared<X11Keep>();
  Result<bool> r = impl.call<bool>(
      [&impl, kept, limit, with_primary](std::function<void(Result<bool>)> done) {
        impl.keep_selection(impl.clipboard, limit, kept, [&impl, kept, limit, with_primary, done] {
          if (!with_primary) return done(true);
          impl.keep_selection(impl.primary, limit, kept, [done] { done(true); });
        });
      },
      budget + kLimitSlack);
  if (!r) return err(r.error());
  return std::shared_ptr<const ClipboardKeep>(kept);
}

Status X11Clipboard::give_back(const ClipboardKeep& kept, bool over_anything) {
  const auto* k = dynamic_cast<const X11Keep*>(&kept);
  if (k == nullptr) return err("that was not kept by this clipboard");
  if (Status s = impl_->ensure_started(); !s) return s;
  Impl& impl = *impl_;
  Result<bool> r = impl.call<bool>([&impl, k, over_anything](std::function<void(Result<bool>)> done) {
    impl.put_back(*k, over_anything);
    done(true);
  });
  if (!r) return err(r.error());
  return Status();
}

void X11Clipboard::wait_fetched(uint64_t timeout_ms) {
  Impl& impl = *impl_;
  impl.poll_until(timeout_ms, std::chrono::milliseconds(5), [&impl] {
    // Another program's content now: nothing of ours is left to fetch.
    return !impl.still_owner() || impl.content->served > 0;
  });
}

}  // namespace tarvo::platform::linux_backend
