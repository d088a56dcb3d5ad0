/*
 * Draws a flight, its arrival beat and a note in three sprite windows from one background thread.
 * Callers leave a plan or a note's deadline under the mutex, raise a run counter and wake the
 * thread, which works out each frame from the time elapsed since the start. Scaled pictures are
 * built once per scale and kept, so a frame often needs only a window move. Stopping takes the
 * same mutex, so it falls between two frames.
 */
#include "platform/linux/x11_flight_layer.h"

#include <fmt/format.h>
#include <pango/pangocairo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace tarvo::platform::linux_backend {
namespace {

constexpr auto kFrame = std::chrono::microseconds(16667);
constexpr int kFrames = kStripFrames;
// The paper halo that keeps the bird and the "?" legible on any backdrop.
constexpr double kPaperR = 0xff / 255.0, kPaperG = 0xfd / 255.0, kPaperB = 0xf8 / 255.0;

// Cairo hands back an error surface rather than null, and that is released here, so callers need
// only test for null.
cairo_surface_t* surface(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

void report(const Status& s) {
  if (!s) std::fprintf(stderr, "Tarvo: %s\n", s.error().c_str());
}

// Clears the caller's pointer as well, so a second call on it does nothing.
void destroy(cairo_surface_t*& s) {
  if (s != nullptr) cairo_surface_destroy(s);
  s = nullptr;
}

// A copy of the picture at an opacity.
cairo_surface_t* faded(cairo_surface_t* pic, double opacity) {
  cairo_surface_t* out =
      surface(cairo_image_surface_get_width(pic), cairo_image_surface_get_height(pic));
  if (out == nullptr) return nullptr;
  cairo_t* cr = cairo_create(out);
  cairo_set_source_surface(cr, pic, 0, 0);
  cairo_paint_with_alpha(cr, opacity);
  cairo_destroy(cr);
  return out;
}

// A note's pill: its text in white on the dark pill, with the shadow's margin
// around it. Answers the pill's own size too.
cairo_surface_t* note_picture(const std::string& text, double s, int& pill_w, int& pill_h,
                              int& margin) {
  // The text has to be measured before the picture's size is known, so a one-pixel surface carries
  // the layout first. At scale 1 a text 100 wide gives a pill of 122 by 26 (25.6 rounded) and,
  // with a margin of 10, a picture of 142 by 46.
  cairo_surface_t* probe = surface(1, 1);
  if (probe == nullptr) return nullptr;
  cairo_t* pcr = cairo_create(probe);
  PangoLayout* layout = text_layout(pcr, "Sans Semi-Bold", 13 * s, text);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  pill_w = tw + int(std::lround(22 * s));
  pill_h = int(std::lround((13 * 1.2 + 10) * s));
  margin = int(std::lround(10 * s));
  cairo_surface_t* out = surface(pill_w + 2 * margin, pill_h + 2 * margin);
  if (out != nullptr) {
    cairo_t* cr = cairo_create(out);
    draw_dark_pill(cr, margin, margin, pill_w, pill_h, s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, margin + 11 * s, margin + (pill_h - th) / 2.0);
    // The layout was made for the probe's context and has to be matched to this one before it is
    // shown.
    pango_cairo_update_layout(cr, layout);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
  }
  g_object_unref(layout);
  cairo_destroy(pcr);
  cairo_surface_destroy(probe);
  return out;
}

}  // namespace

// The pictures the windows are fed from, and a record of what the bird's window holds. The layer
// works on it with its mutex held; it owns its surfaces and frees them itself.
struct X11FlightLayer::Looks {
  cairo_surface_t* strip = nullptr;
  int side = 0;  // a square frame's side in the strip
  // Made for one scale: the bird in each flap, facing right and left, with
  // its halo; the letter.
  double scale = 0;
  int bird = 0, margin = 0;
  std::array<std::array<cairo_surface_t*, kFrames>, 2> birds{};
  cairo_surface_t* letter = nullptr;
  // What the windows show now, so that a mere move sends no picture.
  int bird_key = -1;
  double bird_opacity = -1;

  void free_scaled() {
    for (auto& row : birds)
      for (auto*& s : row) destroy(s);
    destroy(letter);
    scale = 0;
    // No real key is negative, so the next frame sends a full picture instead of a move.
    bird_key = -1;
  }
  ~Looks() {
    free_scaled();
    destroy(strip);
  }

  bool ensure(double s) {
    // The letter is made last, so a letter at this scale means the birds are complete too.
    if (scale == s && letter != nullptr) return true;
    free_scaled();
    if (strip == nullptr) return false;
    bird = int(std::lround(kFlightBird * s));
    // Twice the halo's reach of 1.5 * s, rounded up: at scale 1.5 the margin is 5 and the halo
    // reaches 2.25.
    margin = int(std::ceil(3 * s));
    int size = bird + 2 * margin;
    for (int mirrored = 0; mirrored < 2; ++mirrored)
      for (int f = 0; f < kFrames; ++f) {
        cairo_surface_t* plain = surface(bird, bird);
        cairo_surface_t* out = surface(size, size);
        if (plain == nullptr || out == nullptr) {
          // Either one may be null here; the birds finished in earlier rounds go with
          // free_scaled().
          destroy(plain);
          destroy(out);
          free_scaled();
          return false;
        }
        cairo_t* cr = cairo_create(plain);
        if (mirrored) {
          // Moving to the right edge and then flipping x sends a point at x to bird - x, so the
          // mirrored bird stays inside the picture.
          cairo_translate(cr, bird, 0);
          cairo_scale(cr, -1, 1);
        }
        cairo_scale(cr, double(bird) / side, double(bird) / side);
        // Slides the strip left until frame f starts at 0, and the rectangle keeps its neighbours
        // out. With a side of 64, frame 2 is drawn from an offset of -128.
        cairo_set_source_surface(cr, strip, -double(f) * side, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_rectangle(cr, 0, 0, side, side);
        cairo_fill(cr);
        cairo_destroy(cr);
        cr = cairo_create(out);
        // The halo: the bird's outline in paper, a pixel and a half around.
        cairo_set_source_rgba(cr, kPaperR, kPaperG, kPaperB, 0.55);
        // Eight stamps of the bird's shape, 45 degrees apart. They build up where they overlap:
        // two at 0.55 cover about 0.8.
        for (int k = 0; k < 8; ++k) {
          double a = k * M_PI / 4;
          cairo_mask_surface(cr, plain, margin + 1.5 * s * std::cos(a),
                             margin + 1.5 * s * std::sin(a));
        }
        cairo_set_source_surface(cr, plain, margin, margin);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(plain);
        birds[mirrored][f] = out;
      }
    // The letter: a white envelope with a dark edge and flap, 22 by 16.
    letter = surface(int(std::ceil(22 * s)) + 2, int(std::ceil(16 * s)) + 2);
    if (letter == nullptr) {
      free_scaled();
      return false;
    }
    cairo_t* cr = cairo_create(letter);
    cairo_translate(cr, 1, 1);
    cairo_scale(cr, s, s);
    // Inset by half the 1.5 line, so the stroke's outer edge meets the envelope's: 0.75 + 20.5 +
    // 0.75 = 22 across and 0.75 + 14.5 + 0.75 = 16 down.
    double x = 0.75, y = 0.75, w = 20.5, h = 14.5, r = 2.5;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0x22 / 255.0, 0x22 / 255.0, 0x2a / 255.0);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_move_to(cr, 1.5, 2.2);
    cairo_line_to(cr, 11, 9);
    cairo_line_to(cr, 20.5, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_destroy(cr);
    scale = s;
    return true;
  }

  // The "?" at a scale about its box's centre and an opacity, in a picture
  // big enough for its largest pop; its centre is the picture's.
  cairo_surface_t* unsure(double s, double k, double opacity) const {
    // The size leaves k out, so the picture stays the same size while the mark pops and its centre
    // does not jump. The margin comes from ensure(), which must have run for this scale.
    int size = int(std::ceil(kBeatBox * 1.3 * s)) + 2 * margin + 2;
    cairo_surface_t* out = surface(size, size);
    if (out == nullptr) return nullptr;
    cairo_t* cr = cairo_create(out);
    PangoLayout* layout = text_layout(cr, "Sans Heavy", 21 * s, "?");
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    // Outline and fill are joined at full strength and faded as one; faded separately, the outline
    // would show through the fill.
    cairo_push_group(cr);
    cairo_translate(cr, size / 2.0, size / 2.0);
    cairo_scale(cr, k, k);
    cairo_move_to(cr, -tw / 2.0, -th / 2.0);
    pango_cairo_layout_path(cr, layout);
    cairo_set_source_rgba(cr, kPaperR, kPaperG, kPaperB, 0.9);
    // Half of this width lies inside the glyph and is covered by the fill, so 1.5 * s of paper
    // remains around it when k is 1.
    cairo_set_line_width(cr, 3 * s);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0xe8 / 255.0, 0x92 / 255.0, 0);
    cairo_fill(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
    g_object_unref(layout);
    cairo_destroy(cr);
    return out;
  }
};

X11FlightLayer::X11FlightLayer() : looks_(std::make_unique<Looks>()) {}

X11FlightLayer::~X11FlightLayer() {
  {
    std::lock_guard<std::mutex> g(m_);
    // Set under the lock so that the thread cannot miss it between testing and sleeping. The join
    // must follow, since the thread uses the windows and pictures that are destroyed next.
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The new strip is converted before the lock is taken, so a failure leaves the old one in use. The
// scaled pictures were cut from the old strip and are dropped; a flight under way rebuilds them at
// its next frame.
Status X11FlightLayer::set_strip(const Image& img) {
  auto made = strip_from_rgba(img);
  if (!made) return err(made.error());
  cairo_surface_t* s = *made;
  std::lock_guard<std::mutex> g(m_);
  looks_->free_scaled();
  destroy(looks_->strip);
  looks_->strip = s;
  looks_->side = int(img.height);
  return Status();
}

bool X11FlightLayer::available() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (looks_->strip == nullptr) return false;
  }
  return bird_.available() && beat_.available();
}

Status X11FlightLayer::fly(const FlightPlan& plan) {
  // Written as a negation so that a duration that is not a number is refused too. A scale of zero
  // or less passes and is drawn as 1.
  if (!(plan.duration_ms > 0) || !std::isfinite(plan.scale))
    return err(fmt::format("a flight of {} ms cannot be flown", plan.duration_ms));
  // Asked before locking, because available() takes the same mutex.
  if (!available()) return err("the courier cannot fly on this display");
  {
    std::lock_guard<std::mutex> g(m_);
    plan_ = plan;
    start_ = std::chrono::steady_clock::now();
    // A new plan replaces the running one, and the changed count ends the thread's timed wait at
    // once.
    ++run_;
    start_thread();
  }
  cv_.notify_all();
  return Status();
}

// Called with the lock held, so two callers cannot both start a thread. The new thread waits in
// loop() for that lock.
void X11FlightLayer::start_thread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

Status X11FlightLayer::show_note(const NotePlan& n) {
  if (!note_.available()) return err("the courier's note cannot show on this display");
  double s = n.scale > 0 && std::isfinite(n.scale) ? n.scale : 1.0;
  int w = 0, h = 0, m = 0;
  // Made outside the lock, so laying out the text does not hold up a bird in flight.
  cairo_surface_t* pic = note_picture(n.text, s, w, h, m);
  if (pic == nullptr) return err("no memory for the courier's note");
  Point at = note_place(n, w, h);
  Status shown;
  {
    std::lock_guard<std::mutex> g(m_);
    // The place is the pill's own corner, so the window starts a margin earlier: a pill at (100,
    // 40) with a margin of 10 puts it at (90, 30).
    shown = note_.show(pic, at.x - m, at.y - m);
    if (shown) {
      // The bird and its beat fly over the note, as on the page.
      (void)bird_.raise();
      (void)beat_.raise();
      note_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(n.hold_ms);
      ++run_;
      start_thread();
    }
  }
  cairo_surface_destroy(pic);
  if (!shown) return shown;
  cv_.notify_all();
  return Status();
}

Status X11FlightLayer::stop() {
  std::lock_guard<std::mutex> g(m_);
  if (!plan_ && !note_until_) return Status();
  plan_.reset();
  note_until_.reset();
  ++run_;
  hide_flight();
  report(note_.hide());
  cv_.notify_all();
  return Status();
}

Status X11FlightLayer::stop_for_capture(uint32_t timeout_ms) {
  std::lock_guard<std::mutex> g(m_);
  if (!plan_ && !note_until_) return Status();
  plan_.reset();
  note_until_.reset();
  ++run_;
  // All three windows are told to hide before any is waited for, so their delays overlap. The lock
  // is kept to the end, which stops the thread from drawing and makes a new flight wait.
  std::function<bool()> gone[] = {bird_.hide_watched(), beat_.hide_watched(), note_.hide_watched()};
  looks_->bird_key = -1;
  cv_.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // A window once seen gone is not asked again. The deadline is tested after the asking, so even a
  // timeout of 0 asks once.
  bool done[3] = {false, false, false};
  while (!((done[0] = done[0] || gone[0]()) && (done[1] = done[1] || gone[1]()) &&
           (done[2] = done[2] || gone[2]()))) {
    if (std::chrono::steady_clock::now() >= until)
      return err(fmt::format("the screen still showed the courier after {} ms", timeout_ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Status();
}

// Needs the lock held, as it resets the record of what the bird's window shows.
void X11FlightLayer::hide_flight() {
  report(bird_.hide());
  report(beat_.hide());
  looks_->bird_key = -1;
}

// Called with the lock held: a stop waits for the frame being drawn, and
// nothing of a stopped flight reaches the screen after it.
bool X11FlightLayer::draw(const FlightPlan& plan, const FlightFrame& f) {
  Looks& l = *looks_;
  double s = plan.scale > 0 ? plan.scale : 1.0;
  std::string failure;
  // One number for direction and flap: the mirrored birds follow the first kFrames keys.
  int key = f.mirrored * kFrames + f.flap;
  if (!f.bird) {
    if (Status a = bird_.hide(); !a) failure = a.error();
    l.bird_key = -1;
  } else {
    // From the bird's centre to the picture's corner: a centre at 200 with a bird of 40 and a
    // margin of 3 gives 177.
    int x = int(std::lround(f.centre.x - l.bird / 2.0 - l.margin));
    int y = int(std::lround(f.centre.y - l.bird / 2.0 - l.margin));
    if (key == l.bird_key && f.opacity == l.bird_opacity) {
      if (Status a = bird_.move(x, y); !a) failure = a.error();
    } else if (cairo_surface_t* pic = faded(l.birds[f.mirrored][f.flap], f.opacity)) {
      Status a = bird_.show(pic, x, y);
      cairo_surface_destroy(pic);
      if (a) {
        // Recorded only after a successful show; otherwise the next frame would merely move a
        // window that lacks this picture.
        l.bird_key = key;
        l.bird_opacity = f.opacity;
      } else {
        failure = a.error();
      }
    } else {
      failure = "no memory for the courier's picture";
    }
  }
  if (!f.beat) {
    if (Status b = beat_.hide(); !b && failure.empty()) failure = b.error();
  } else {
    cairo_surface_t* pic = nullptr;
    int x = 0, y = 0;
    if (plan.beat == ArrivalBeat::Letter) {
      pic = faded(l.letter, f.beat_opacity);
      x = int(std::lround(f.beat_at.x)) - 1;
      y = int(std::lround(f.beat_at.y)) - 1;
    } else if ((pic = l.unsure(s, f.beat_scale, f.beat_opacity)) != nullptr) {
      int size = cairo_image_surface_get_width(pic);
      // The beat's position is its box's corner, so half a box is added to reach the centre and
      // half the picture taken off.
      x = int(std::lround(f.beat_at.x + kBeatBox / 2 * s - size / 2.0));
      y = int(std::lround(f.beat_at.y + kBeatBox / 2 * s - size / 2.0));
    }
    if (pic == nullptr) {
      if (failure.empty()) failure = "no memory for the arrival's picture";
    } else {
      Status b = beat_.show(pic, x, y);
      cairo_surface_destroy(pic);
      if (!b && failure.empty()) failure = b.error();
    }
  }
  if (!failure.empty())
    std::fprintf(stderr, "Tarvo: the courier could not fly: %s\n", failure.c_str());
  // On false, loop() drops the plan, so a broken flight is not tried again at every frame.
  return failure.empty();
}

// Holds the lock throughout except inside the two waits, so plans, stops and strips change only
// while it sleeps.
void X11FlightLayer::loop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> g(m_);
  while (!quit_) {
    if (!plan_ && !note_until_) {
      cv_.wait(g, [this] { return quit_ || plan_ || note_until_; });
      continue;
    }
    uint64_t run = run_;
    auto now = Clock::now();
    auto wake = Clock::time_point::max();
    if (note_until_) {
      if (now >= *note_until_) {
        note_until_.reset();
        report(note_.hide());
      } else {
        wake = *note_until_;
      }
    }
    if (plan_) {
      FlightPlan plan = *plan_;
      auto start = start_;
      bool ready = looks_->ensure(plan.scale > 0 ? plan.scale : 1.0);
      // The frame follows the clock and not a count, so slow drawing skips frames and does not
      // lengthen the flight.
      FlightFrame f =
          flight_frame(plan, std::chrono::duration<double, std::milli>(now - start).count());
      if (!ready) std::fprintf(stderr, "Tarvo: the courier's pictures could not be made\n");
      if (!ready || f.over || !draw(plan, f)) {
        plan_.reset();
        hide_flight();
      } else {
        // The next frame at the display's pace, counted from the start.
        wake = std::min(wake, start + ((now - start) / kFrame + 1) * kFrame);
      }
    }
    // The flight or note ended in this pass and nothing is left to time, so the top of the loop
    // takes the untimed wait.
    if (wake == Clock::time_point::max()) continue;
    cv_.wait_until(g, wake, [this, run] { return quit_ || run_ != run; });
  }
}

}  // namespace tarvo::platform::linux_backend
