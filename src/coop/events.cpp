/*
 * Keeps a log of captures, one JSON object per line, and reads it back. append_capture_event
 * stamps an event with the time and local day, formats it and appends it in a single write; its
 * failures are printed and not returned to the caller. Reading goes line by line:
 * read_written_line tries the exact form the writer produces, and other lines go to the slower
 * general parser. Lines that neither accepts are skipped, so one damaged line does not cost the
 * rest of the log.
 */
#include "coop/events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <type_traits>

#include "app/context.h"
#include "coop/snip_files.h"
#include "coop/strict_json.h"
#include "util/log.h"
#include "util/private_dir.h"

namespace tarvo::coop {

// Days since 1970-01-01, counted in years that begin in March so that a leap day falls at the end.
// For 1970-01-01, y is 1969 and m is 10, so era is 4, yoe 369, doy 306 and doe 135080; 584388 +
// 135080 - 719468 gives 0.
int64_t day_number(int64_t year, unsigned month, unsigned day) {
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t m = month <= 2 ? int64_t(month) + 9 : int64_t(month) - 3;  // March is 0
  // Rounds down for negative years too: y = -1 gives era -1 and yoe 399, where plain division
  // would give era 0 and a negative yoe.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m: 31 for April (m = 1) and 61 for May (m
  // = 2).
  int64_t doy = (153 * m + 2) / 5 + int64_t(day) - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t local_day_number(u128 ms) {
  time_t t = time_t(ms / 1000);
  struct tm tm {};
  // Falls back to the UTC day, at 86,400,000 ms a day, when the local time cannot be worked out.
  if (localtime_r(&t, &tm) == nullptr) return int64_t(ms / 86'400'000);
  return day_number(int64_t(tm.tm_year) + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday));
}

std::optional<std::filesystem::path> insights_dir(app::App& app) {
  std::string base = app.host().local_data_dir();
  if (base.empty()) return std::nullopt;
  return std::filesystem::path(base) / app::kIdentifier / "insights";
}

// read_written_line expects exactly this key order and no spaces. Change both together, or the
// lines written here all take the slow path. The words come from fixed tables without quotes or
// backslashes, so they need no escaping.
std::string capture_event_json(const CaptureEvent& e) {
  std::string out = "{\"ts\":";
  append_u128(out, e.ts);
  out += ",\"day\":";
  out += std::to_string(e.day);
  out += ",\"method\":\"";
  out += word_of(e.method);
  out += "\",\"outcome\":\"";
  out += word_of(e.outcome);
  out += "\"}";
  return out;
}

void append_capture_event(app::App& app, CaptureMethod method, SnipOutcome outcome) {
  std::optional<std::filesystem::path> dir = insights_dir(app);
  if (!dir) return;
  if (Status made = make_private_dirs(*dir); !made) {
    err_line("Insights: no events dir ({})", made.error());
    return;
  }
  CaptureEvent e;
  e.ts = now_ms(app);
  e.day = local_day_number(e.ts);
  e.method = method;
  e.outcome = outcome;
  std::string line = capture_event_json(e) + "\n";

  std::filesystem::path file = *dir / "events.jsonl";
  // Non-blocking: a FIFO in the log's place must not hold up the snip.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  // ENXIO: a FIFO without a reader.
  if (fd < 0 && errno != ENXIO) {
    err_line("Insights: {} unwritable ({})", path_text(file), std::strerror(errno));
    return;
  }
  struct stat st {};
  // Tests the open descriptor and not the path, so the file checked is the one written to.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err_line("Insights: {} is not a regular file; the event was not logged", path_text(file));
    if (fd >= 0) ::close(fd);
    return;
  }
  // One write per line on an append descriptor: concurrent appenders never
  // interleave inside a line.
  ssize_t n;
  // An interrupted write that returned -1 wrote nothing, so repeating it cannot double the line.
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    err_line("Insights: append failed ({})", std::strerror(errno));
  else if (size_t(n) != line.size())
    err_line("Insights: append failed (only {} of {} bytes written)", n, line.size());
  ::close(fd);
}

namespace {

using json::Reader;

constexpr std::string_view kEventFields[4] = {"ts", "day", "method", "outcome"};

// `idx` is a position in kEventFields, so the cases must keep the order of that array.
void read_event_field(Reader& r, CaptureEvent& e, int idx) {
  switch (idx) {
    case 0:
      e.ts = r.unsigned_int(~u128(0), "u128");
      break;
    case 1:
      e.day = r.signed_i64();
      break;
    case 2:
      e.method = json::read_enum<CaptureMethod>(r);
      break;
    case 3:
      e.outcome = json::read_enum<SnipOutcome>(r);
      break;
  }
}

// Accepts an object with its keys in any order, or an array of the four values in kEventFields
// order.
CaptureEvent read_event(Reader& r) {
  CaptureEvent e;
  if (r.peek() == '[') {
    r.begin_array("struct CaptureEvent");
    int n = 0;
    while (r.next_element()) {
      if (n >= 4) r.fail("invalid length, expected struct CaptureEvent with 4 elements");
      read_event_field(r, e, n++);
    }
    if (n < 4)
      r.fail_at(r.offset() - 1,
                fmt::format("invalid length {}, expected struct CaptureEvent with 4 elements", n));
    return e;
  }
  r.begin_object("struct CaptureEvent");
  unsigned seen = 0;
  json::UnknownKeys unknown;
  std::string key;
  size_t off;
  while (r.next_key(key, off)) {
    int idx = -1;
    for (int i = 0; i < 4; ++i)
      if (kEventFields[i] == key) idx = i;
    if (idx < 0) {
      unknown.skip(r, key, off);
      continue;
    }
    // Bit i of `seen` stands for field i: after "ts" and "method" it is 1 + 4 = 5, so a second
    // "ts" fails here and the loop below reports "day" as missing.
    if (seen & (1u << idx)) r.fail_at(off, fmt::format("duplicate field `{}`", key));
    seen |= 1u << idx;
    read_event_field(r, e, idx);
  }
  for (int i = 0; i < 4; ++i)
    if (!(seen & (1u << i)))
      r.fail_at(r.offset() - 1, fmt::format("missing field `{}`", kEventFields[i]));
  return e;
}

}  // namespace

Result<CaptureEvent> parse_capture_event(std::string_view line) {
  try {
    Reader r(line);
    CaptureEvent e = read_event(r);
    r.end();
    return e;
  } catch (const json::ReadError& e) {
    return err(e.what());
  }
}

namespace {

// The line exactly as capture_event_json writes it, read without the general
// reader: nearly every line of a long log. Anything else, even a valid
// variant of it, answers false and is left to the full parse.
bool read_written_line(std::string_view line, CaptureEvent& e) {
  const char* p = line.data();
  const char* const end = p + line.size();
  // Moves `p` only on a full match, so a failed take can be followed by another try, as with the
  // optional minus sign.
  auto take = [&](std::string_view lit) {
    if (size_t(end - p) < lit.size() || std::memcmp(p, lit.data(), lit.size()) != 0) return false;
    p += lit.size();
    return true;
  };
  // Digits without a leading zero, at most `most` of them (so no overflow).
  auto digits = [&](int most, u128& v) {
    const char* start = p;
    v = 0;
    while (p < end && unsigned(*p - '0') < 10 && p - start < most) v = v * 10 + unsigned(*p++ - '0');
    // A digit still left after `most` of them means the number is too long, and the line goes to
    // the full parse. The next line lets "0" through but not "007".
    if (p == start || (p < end && unsigned(*p - '0') < 10)) return false;
    return *start != '0' || p - start == 1;
  };
  auto word = [&](auto& out) {
    using E = std::remove_reference_t<decltype(out)>;
    const char* close = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
    if (close == nullptr) return false;
    std::optional<E> w = enum_from_word<E>(std::string_view(p, size_t(close - p)));
    if (!w) return false;
    out = *w;
    p = close + 1;
    return true;
  };
  u128 ts, day;
  // 38 digits fit in 128 bits, and the 18 allowed for the day fit in int64_t.
  if (!take("{\"ts\":") || !digits(38, ts) || !take(",\"day\":")) return false;
  bool negative = take("-");
  // "-0" is not something the writer produces, so it is left to the full parse.
  if (!digits(18, day) || (negative && day == 0)) return false;
  // `e.method` is set before the rest is checked, so after a false answer `e` may be half filled
  // and must be dropped.
  if (!take(",\"method\":\"") || !word(e.method)) return false;
  if (!take(",\"outcome\":\"") || !word(e.outcome)) return false;
  if (!take("}") || p != end) return false;
  e.ts = ts;
  e.day = negative ? -int64_t(day) : int64_t(day);
  return true;
}

}  // namespace

void for_each_capture_event(std::string_view text,
                            const std::function<void(const CaptureEvent&)>& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // Strips the "\r" of a "\r\n" ending; on a last line without a newline it stays part of the
    // line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty()) continue;
    CaptureEvent quick;
    if (read_written_line(line, quick)) {
      f(quick);
      continue;
    }
    Result<CaptureEvent> e = parse_capture_event(line);
    if (e) f(*e);
  }
}

// Collects the readable events in log order, holding them all in memory; for_each_capture_event
// hands them over one at a time.
std::vector<CaptureEvent> read_capture_events(std::string_view text) {
  std::vector<CaptureEvent> out;
  for_each_capture_event(text, [&](const CaptureEvent& e) { out.push_back(e); });
  return out;
}

}  // namespace tarvo::coop
