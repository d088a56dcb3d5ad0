/*
 * Turns the Coop's three snip lists into index.json and back. A save walks every record through
 * visit_fields, reuses the JSON text kept beside a record while its fingerprint still matches, and
 * streams the pieces into an AtomicFile. A load parses the file, repairs stored paths against a
 * listing of the subfolders, and only then puts the data into CoopState. An index that cannot be
 * read or parsed is marked, and the next save moves it aside before writing. kFields, Field,
 * visit_fields and read_field describe the same record and have to change together.
 */
#include "coop/index_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "app/context.h"
#include "coop/file_io.h"
#include "coop/snip_files.h"
#include "coop/strict_json.h"
#include "perch/save_failures.h"
#include "util/atomic_file.h"
#include "util/log.h"
#include "util/private_dir.h"
#include "util/quote.h"
#include "util/string_set.h"
#include "util/utf8.h"

namespace tarvo::coop {

// Fills the buffer from its end, so the digits need no reversal; the largest value has 39 digits
// and fits the 40 bytes. For 18446744073709551616, one above UINT64_MAX, the first loop takes the
// final 6 and the 64-bit loop writes the other 19 digits.
void append_u128(std::string& out, u128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  // 128-bit division is a library call: the usual 64-bit values skip it.
  while (v > UINT64_MAX) {
    *--p = char('0' + int(v % 10));
    v /= 10;
  }
  uint64_t w = uint64_t(v);
  // The body runs before the test so that zero still writes one digit.
  do {
    *--p = char('0' + int(w % 10));
    w /= 10;
  } while (w != 0);
  out.append(p, size_t(buf + sizeof buf - p));
}

std::string u128_to_string(u128 v) {
  std::string s;
  append_u128(s, v);
  return s;
}

// Leaves out the delivered entries of the waiting list, so the result can be smaller than
// waiting.size().
uint64_t waiting_count(const CoopData& d) {
  return uint64_t(std::count_if(d.waiting.begin(), d.waiting.end(), [](const CoopSnip& s) {
    return s.outcome != SnipOutcome::Delivered;
  }));
}

Result<fs::path> coop_root(app::App& app) {
  std::string base = app.host().local_data_dir();
  // An empty base would otherwise give a path relative to the working directory.
  if (base.empty()) return err("no app data dir: the local data folder is not known");
  return (fs::path(base) / app::kIdentifier / "Coop").lexically_normal();
}

Result<fs::path> coop_dirs(app::App& app) {
  Result<fs::path> root = coop_root(app);
  if (!root) return root;
  for (const char* sub : {"active", "archive", "trash"}) {
    if (Status made = make_private_dirs(*root / sub); !made) return err(made.error());
    // A subfolder linked elsewhere would carry deletes and moves out of the
    // Coop: it is refused and left as it is.
    Result<int> fd = open_dir_no_links(*root, sub);
    // The descriptor served only as the check for links and is closed at once; callers get the
    // path.
    if (!fd) return err(fd.error());
    ::close(*fd);
  }
  return root;
}

// ---- writing ----

namespace {

// Indexed by Field: entry n names enumerator n. The position is also the element order of a record
// written as an array and the bit in read_snip's seen mask, so a field put in the middle changes
// how array records are read.
constexpr std::array<std::string_view, 17> kFields = {"id",
                                                      "kind",
                                                      "image_path",
                                                      "thumb_path",
                                                      "text_path",
                                                      "text_preview",
                                                      "char_count",
                                                      "source",
                                                      "target",
                                                      "timestamp_ms",
                                                      "outcome_at_ms",
                                                      "state",
                                                      "deleted_at_ms",
                                                      "outcome",
                                                      "method",
                                                      "variant",
                                                      "pair_id"};

enum Field {
  kId,
  kKind,
  kImagePath,
  kThumbPath,
  kTextPath,
  kTextPreview,
  kCharCount,
  kSource,
  kTarget,
  kTimestamp,
  kOutcomeAt,
  kState,
  kDeletedAt,
  kOutcome,
  kMethod,
  kVariant,
  kPairId
};

// Every field of a record, in the order the index writes them, handed to
// `v`: the writer and the fingerprint walk the same fields.
template <class Visitor>
void visit_fields(const CoopSnip& s, Visitor& v) {
  v.str(kId, s.id);
  v.word(kKind, s.kind);
  // The last argument says what the writer does with an absent value: true writes null, false
  // leaves the key out. The fingerprint ignores it.
  v.opt_str(kImagePath, s.image_path, true);
  v.opt_str(kThumbPath, s.thumb_path, true);
  v.opt_str(kTextPath, s.text_path, false);
  v.opt_str(kTextPreview, s.text_preview, false);
  // An absent char_count is left out of the index, while the two optional times below go through
  // opt_num and are written as null.
  if (s.char_count) v.num(kCharCount, *s.char_count);
  v.opt_str(kSource, s.source, true);
  v.opt_str(kTarget, s.target, true);
  v.num(kTimestamp, s.timestamp_ms);
  v.opt_num(kOutcomeAt, s.outcome_at_ms);
  v.word(kState, s.state);
  v.opt_num(kDeletedAt, s.deleted_at_ms);
  v.word(kOutcome, s.outcome);
  v.word(kMethod, s.method);
  v.opt_str(kVariant, s.variant, false);
  v.opt_str(kPairId, s.pair_id, false);
}

// Writes one record into a string it does not own. first_ is not set back after the first key, so
// an instance serves a single record: a second write would start its object with a comma.
class SnipWriter {
 public:
  SnipWriter(std::string& out, bool pretty) : o_(out), pretty_(pretty) {}

  void write(const CoopSnip& s) {
    o_ += '{';
    visit_fields(s, *this);
    // Four spaces match the indent that Pieces::list puts before the opening brace; the keys sit
    // at six.
    if (pretty_) o_ += std::string_view("\n    ");
    o_ += '}';
  }

  void str(Field f, const std::string& v) {
    key(f);
    append_quoted(o_, v, Quoting::Json);
  }
  template <class E>
  void word(Field f, E e) {
    key(f);
    o_ += '"';
    // The word goes in unescaped, so word_of has to give text that needs no JSON escapes.
    o_ += word_of(e);
    o_ += '"';
  }
  void num(Field f, u128 v) {
    key(f);
    append_u128(o_, v);
  }
  void opt_str(Field f, const std::optional<std::string>& v, bool write_null) {
    if (v) {
      str(f, *v);
    } else if (write_null) {
      key(f);
      o_ += std::string_view("null");
    }
  }
  void opt_num(Field f, const std::optional<u128>& v) {
    key(f);
    if (v)
      append_u128(o_, *v);
    else
      o_ += std::string_view("null");
  }

 private:
  // Each key with what goes before and after it, made once: a key is then
  // one append.
  struct Keys {
    // For kind, text[1][0] is a comma, a line break, six spaces, the quoted key, a colon and a
    // space; text[0][1] is only the quoted key and its colon.
    std::array<std::string, kFields.size()> text[2][2];  // [pretty][first]
    Keys() {
      for (int pretty = 0; pretty < 2; ++pretty)
        for (int first = 0; first < 2; ++first)
          for (size_t f = 0; f < kFields.size(); ++f)
            text[pretty][first][f] =
                fmt::format("{}{}\"{}\":{}", first ? "" : ",", pretty ? "\n      " : "", kFields[f],
                            pretty ? " " : "");
    }
  };
  void key(Field f) {
    // Built on first use and shared by all writers; nothing changes it afterwards, so concurrent
    // writers can read it.
    static const Keys keys;
    o_ += keys.text[pretty_][first_][f];
    first_ = false;
  }
  std::string& o_;
  bool pretty_;
  bool first_ = true;
};

// Two murmur-style lanes, each fed every other word, so the two
// multiply chains run side by side.
class Fingerprinter {
 public:
  void pair(uint64_t x, uint64_t y) {
    step(a_, x);
    step(b_, y);
  }
  // Each field is led by its tag and its length or whether it is there, so
  // no two records give the lanes the same words.
  void str(Field f, std::string_view v) {
    const size_t n = v.size();
    const char* p = v.data();
    pair(f, n);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      uint64_t x, y;
      // memcpy reads a word at any alignment. The words take the host's byte order, so
      // fingerprints are comparable only between machines that share it.
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, p + i + 8, 8);
      pair(x, y);
    }
    if (i == n) return;
    // Starting from zero pads the tail, and the length fed in first keeps a short string apart
    // from one that really ends in zero bytes. With 27 bytes, one full pair is taken and 11 are
    // left: 8 go into x and 3 into y.
    uint64_t x = 0, y = 0;
    size_t left = n - i;
    std::memcpy(&x, p + i, std::min<size_t>(left, 8));
    if (left > 8) std::memcpy(&y, p + i + 8, left - 8);
    pair(x, y);
  }
  template <class E>
  void word(Field f, E e) {
    pair(f, uint64_t(e));
  }
  // No length is the largest word.
  void opt_str(Field f, const std::optional<std::string>& v, bool) {
    if (v)
      str(f, *v);
    else
      pair(f, ~uint64_t(0));
  }
  void num(Field f, u128 v) {
    // The 1 marks a value that is there. A present zero gives (f, 1) and (0, 0), while opt_num
    // gives only (f, 0) for an absent one, so the two stay apart.
    pair(f, 1);
    pair(uint64_t(v), uint64_t(v >> 64));
  }
  void opt_num(Field f, const std::optional<u128>& v) {
    if (v)
      num(f, *v);
    else
      pair(f, 0);
  }
  SnipFingerprint done() { return {finish(a_), finish(b_)}; }

 private:
  static constexpr uint64_t kM = 0xc6a4a7935bd1e995ull;
  // Multiplication carries bits only upwards; the shift by 47 folds the top 17 bits back down
  // before the second multiply.
  static void step(uint64_t& h, uint64_t w) {
    w *= kM;
    w ^= w >> 47;
    w *= kM;
    h ^= w;
    h *= kM;
  }
  static uint64_t finish(uint64_t h) {
    h ^= h >> 47;
    h *= kM;
    h ^= h >> 47;
    return h;
  }
  // The lanes start from different values, so even the same words fed to both end in different
  // halves.
  uint64_t a_ = 0x9e3779b97f4a7c15ull;
  uint64_t b_ = 0x2545f4914f6cdd1dull;
};

// A record as the index writes it: the text kept beside it, written anew
// when its fields are no longer the ones that text was written from.
const std::string& pretty_text(const CoopSnip& s) {
  // The fingerprint is taken anew on each call, so code that edits a record need not drop its kept
  // text. The cache is written through a const record: two threads must not do this to the same
  // record at once.
  SnipFingerprint fp = fingerprint_of(s);
  const std::shared_ptr<const SnipTextCache::Text>& kept = s.written.text;
  if (kept && kept->fingerprint == fp) return kept->pretty;
  auto fresh = std::make_shared<SnipTextCache::Text>();
  fresh->fingerprint = fp;
  SnipWriter(fresh->pretty, true).write(s);
  // A new Text takes the old one's place instead of being edited, so anyone still holding the old
  // pointer keeps an unchanged text.
  s.written.text = std::move(fresh);
  return s.written.text->pretty;
}

// The document as pieces in order: the layout's fixed text and each record's
// kept text, which stay alive as long as the records do. `flush` takes
// them whenever they pass `chunk` bytes, and once more at the end.
template <class Flush>
class Pieces {
 public:
  Pieces(size_t chunk, Flush flush) : chunk_(chunk), flush_(std::move(flush)) {}

  void document(const CoopData& d) {
    add("{");
    list("\n  \"waiting\": [", d.waiting, false);
    list("\n  \"archived\": [", d.archived, false);
    list("\n  \"trashed\": [", d.trashed, true);
    add("\n}");
    flush_(pieces_);
  }

 private:
  // Keeps a view and copies nothing: p has to point at a literal or at a record's kept text, not
  // at a temporary that is gone before the flush.
  void add(std::string_view p) {
    pieces_.push_back(p);
    bytes_ += p.size();
  }
  template <class List>
  void list(std::string_view head, const List& items, bool last) {
    add(head);
    bool first = true;
    for (const CoopSnip& s : items) {
      add(first ? std::string_view("\n    ") : std::string_view(",\n    "));
      first = false;
      add(pretty_text(s));
      // Checked after a whole record, so a flush can exceed the chunk by the record that crossed
      // the limit. The views are dropped once flush returns, so flush has to use them up before
      // then.
      if (bytes_ >= chunk_) {
        flush_(pieces_);
        pieces_.clear();
        bytes_ = 0;
      }
    }
    // An empty list closes on the same line as [], a filled one on a line of its own.
    if (!items.empty()) add("\n  ");
    add(last ? std::string_view("]") : std::string_view("],"));
  }

  size_t chunk_;
  Flush flush_;
  std::vector<std::string_view> pieces_;
  size_t bytes_ = 0;
};

// A save hands its pieces to the system a megabyte at a time and has each
// put on disk while the next is gathered.
constexpr size_t kSaveChunk = 1024 * 1024;

}  // namespace

SnipFingerprint fingerprint_of(const CoopSnip& s) {
  Fingerprinter f;
  visit_fields(s, f);
  return f.done();
}

// The compact form is built on every call; the text kept beside the record is the indented one and
// cannot serve here.
void append_snip_json(std::string& out, const CoopSnip& s) {
  SnipWriter(out, false).write(s);
}

std::string serialize_coop_index(const CoopData& d) {
  std::string o;
  // With SIZE_MAX as the chunk the function below runs once, with all pieces at hand, so the
  // reserved size is exact.
  Pieces pieces(SIZE_MAX, [&](const std::vector<std::string_view>& all) {
    size_t size = 0;
    for (std::string_view p : all) size += p.size();
    o.reserve(size);
    for (std::string_view p : all) o += p;
  });
  pieces.document(d);
  return o;
}

// ---- the unreadable index kept aside ----

namespace {

void mark_index_rejected(const fs::path& folder) {
  mark_unreadable(folder / "index.json");
}

// Answers false when the rejected file is still in the way.
bool move_rejected_aside(const fs::path& folder) {
  // An error means the file could not be moved, an empty optional that there was nothing to move,
  // and a path tells where the file went.
  Result<std::optional<fs::path>> aside = move_unreadable_aside(folder / "index.json");
  if (!aside) {
    err_line("Coop: failed to move the unreadable index.json aside, not saving over it: {}",
             aside.error());
    return false;
  }
  if (*aside) err_line("Coop: the unreadable index.json was kept as {}", path_text(**aside));
  return true;
}

}  // namespace

// Deals with a rejected index before opening the new file, and gives up if it cannot be moved.
// Each failure is both logged and returned, which is why save_coop_index can drop the status.
Status write_coop_index(const fs::path& coop_folder, const CoopData& d) {
  if (!move_rejected_aside(coop_folder)) return err("the unreadable index.json is in the way");
  // The inner function brings its several exits to one place, where success is counted or the
  // error logged.
  Status s = [&]() -> Status {
    Result<AtomicFile> file = AtomicFile::open(coop_folder / "index.json");
    if (!file) return err(file.error());
    Status written;
    try {
      Pieces pieces(kSaveChunk, [&](const std::vector<std::string_view>& some) {
        // Pieces cannot be stopped halfway: after a failed write the remaining chunks are dropped
        // here, and the first error is the one returned.
        if (!written) return;
        written = file->write(some);
        file->start_writeback();
      });
      pieces.document(d);
    } catch (const std::exception& e) {
      err_line("Coop: failed to serialize index: {}", e.what());
      return err(e.what());
    }
    // This has to come before commit, or a partly written document would be committed as the
    // index.
    if (!written) return written;
    return file->commit();
  }();
  // Counts only committed saves. A save thus changes d although it is const, as pretty_text
  // changes the records' kept texts, so d needs the same locking as for a write.
  if (s) ++d.saves.written;
  if (!s) err_line("Coop: failed to write index.json: {}", s.error());
  return s;
}

void save_coop_index(const fs::path& coop_folder, const CoopData& d) {
  (void)write_coop_index(coop_folder, d);
}

// For saves whose outcome should reach the perch, success included; save_coop_index leaves the
// outcome in the log only.
void save_coop_change(app::App& app, const fs::path& coop_folder, const CoopData& d) {
  if (write_coop_index(coop_folder, d))
    perch::note_save_succeeded(perch::SaveKind::Coop);
  else
    perch::note_save_failed(app, perch::SaveKind::Coop);
}

// ---- reading ----

namespace {

using json::Reader;

constexpr u128 kU128Max = ~u128(0);

// Compares the exact bytes; -1 makes read_snip treat the key as unknown.
int field_index(std::string_view key) {
  for (size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == key) return int(i);
  return -1;
}

}  // namespace

namespace {

// Null leaves the optional empty, the same state as a key that never came; an empty string stays a
// present value.
void opt_string(Reader& r, std::optional<std::string>& v) {
  if (r.null()) {
    v.reset();
    return;
  }
  v.emplace();
  r.string_into(*v);
}

void opt_u128(Reader& r, std::optional<u128>& v) {
  if (r.null())
    v.reset();
  else
    v = r.unsigned_int(kU128Max, "u128");
}

// Reads the value at the reader's position into field idx, for both the object and the array form
// of a record. A Field without a case here would leave its value unread and the reader out of
// step.
void read_field(Reader& r, CoopSnip& s, int idx) {
  using json::read_enum;
  switch (idx) {
    case kId:
      r.string_into(s.id);
      break;
    case kKind:
      s.kind = read_enum<SnipKind>(r);
      break;
    case kImagePath:
      opt_string(r, s.image_path);
      break;
    case kThumbPath:
      opt_string(r, s.thumb_path);
      break;
    case kTextPath:
      opt_string(r, s.text_path);
      break;
    case kTextPreview:
      opt_string(r, s.text_preview);
      break;
    case kCharCount:
      // The limit handed to the reader is the largest uint32_t, which the narrowing cast relies
      // on.
      if (r.null())
        s.char_count.reset();
      else
        s.char_count = uint32_t(r.unsigned_int(UINT32_MAX, "u32"));
      break;
    case kSource:
      opt_string(r, s.source);
      break;
    case kTarget:
      opt_string(r, s.target);
      break;
    case kTimestamp:
      s.timestamp_ms = r.unsigned_int(kU128Max, "u128");
      break;
    case kOutcomeAt:
      opt_u128(r, s.outcome_at_ms);
      break;
    case kState:
      s.state = read_enum<SnipState>(r);
      break;
    case kDeletedAt:
      opt_u128(r, s.deleted_at_ms);
      break;
    case kOutcome:
      s.outcome = read_enum<SnipOutcome>(r);
      break;
    case kMethod:
      s.method = read_enum<CaptureMethod>(r);
      break;
    case kVariant:
      opt_string(r, s.variant);
      break;
    case kPairId:
      opt_string(r, s.pair_id);
      break;
  }
}

[[noreturn]] void duplicate(Reader& r, size_t off, std::string_view key) {
  r.fail_at(off, fmt::format("duplicate field `{}`", key));
}

// Takes a record as an object, with keys in any order, or as an array in Field order. Errors leave
// as exceptions that parse_coop_index turns into a Result.
CoopSnip read_snip(Reader& r) {
  CoopSnip s;
  if (r.peek() == '[') {
    r.begin_array("struct CoopSnip");
    int n = 0;
    while (r.next_element()) {
      // Checked before the element is read, so n stays a valid Field. The 17 in the message is
      // spelled out and has to follow the size of kFields.
      if (n >= int(kFields.size()))
        r.fail("invalid length, expected struct CoopSnip with at most 17 elements");
      read_field(r, s, n++);
    }
    // kState is 11, so an array needs at least 12 elements: 11 fail, 12 pass. The five fields
    // after it may be missing and keep their defaults.
    if (n <= kState)
      r.fail_at(r.offset() - 1,
                fmt::format("invalid length {}, expected struct CoopSnip with 17 elements", n));
    return s;
  }
  r.begin_object("struct CoopSnip");
  uint32_t seen = 0;
  json::UnknownKeys unknown;
  std::string key;
  size_t off;
  while (r.next_key(key, off)) {
    int idx = field_index(key);
    // Unknown keys do not fail the load, but nothing of them is kept in the record, so the next
    // save writes the index without them.
    if (idx < 0) {
      unknown.skip(r, key, off);
      continue;
    }
    // One bit for each Field: state is number 11 and owns bit 2048. A key met twice is an error,
    // not a silent overwrite.
    if (seen & (1u << idx)) duplicate(r, off, key);
    seen |= 1u << idx;
    read_field(r, s, idx);
  }
  size_t end = r.offset() - 1;
  // Only these three must be present in an object; a missing key among the others leaves the
  // default of CoopSnip.
  for (int required : {kId, kTimestamp, kState})
    if (!(seen & (1u << required)))
      r.fail_at(end, fmt::format("missing field `{}`", kFields[required]));
  return s;
}

template <class List>
void read_list(Reader& r, List& list) {
  r.begin_array("a sequence");
  while (r.next_element()) list.push_back(read_snip(r));
}

// Takes the document as an object or as an array of the lists in the order waiting, archived,
// trashed. In both forms only the waiting list is required; the other two stay empty when they are
// missing.
CoopData read_data(Reader& r) {
  CoopData d;
  if (r.peek() == '[') {
    r.begin_array("struct CoopData");
    int n = 0;
    while (r.next_element()) {
      if (n == 0)
        read_list(r, d.waiting);
      else if (n == 1)
        read_list(r, d.archived);
      else if (n == 2)
        read_list(r, d.trashed);
      else
        r.fail("invalid length, expected struct CoopData with at most 3 elements");
      ++n;
    }
    if (n == 0)
      r.fail_at(r.offset() - 1, "invalid length 0, expected struct CoopData with 3 elements");
    return d;
  }
  r.begin_object("struct CoopData");
  bool seen[3] = {false, false, false};
  json::UnknownKeys unknown;
  std::string key;
  size_t off;
  while (r.next_key(key, off)) {
    int idx = key == "waiting" ? 0 : key == "archived" ? 1 : key == "trashed" ? 2 : -1;
    if (idx < 0) {
      unknown.skip(r, key, off);
      continue;
    }
    if (seen[idx]) duplicate(r, off, key);
    seen[idx] = true;
    if (idx == 0)
      read_list(r, d.waiting);
    else if (idx == 1)
      read_list(r, d.archived);
    else
      read_list(r, d.trashed);
  }
  if (!seen[0]) r.fail_at(r.offset() - 1, "missing field `waiting`");
  return d;
}

}  // namespace

Result<CoopData> parse_coop_index(std::string_view text) {
  if (!utf8::valid(text)) return err("the text is not valid UTF-8");
  try {
    Reader r(text);
    CoopData d = read_data(r);
    // Checks for the end of the text, so that anything left over after the document is not passed
    // over in silence.
    r.end();
    return d;
  } catch (const json::ReadError& e) {
    return err(e.what());
  }
}

// ---- loading ----

namespace {

// The regular files of active, archive and trash, read once: the repair
// then asks memory instead of the disk for each of the entries' paths. A
// subfolder that is a link lists nothing, as locate_snip_file finds nothing
// through it.
class CoopListing {
 public:
  explicit CoopListing(const fs::path& root) {
    for (size_t i = 0; i < kSubs.size(); ++i) read(root / kSubs[i], names_[i]);
  }

  // Answers from the listing made at construction; files added or removed since do not show. A sub
  // other than the three names gives false.
  bool has(std::string_view sub, std::string_view name) const {
    for (size_t i = 0; i < kSubs.size(); ++i)
      if (kSubs[i] == sub) return names_[i].contains(name);
    return false;
  }

 private:
  static constexpr std::array<std::string_view, 3> kSubs = {"active", "archive", "trash"};

  static void read(const fs::path& folder, StringSet& names) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A missing or linked folder is left as an empty list, so the repair takes none of its files
    // as found.
    if (fd < 0) return;
    // On success the stream owns fd, and closedir closes it; only the failed branch closes it by
    // hand. Until then fd stays usable for fstatat.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return;
    }
    while (struct dirent* e = ::readdir(d)) {
      bool regular = e->d_type == DT_REG;
      // Some file systems do not fill in the entry type. The file is then asked directly, without
      // following a link, so that a link to a regular file is not listed as one.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        regular = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      }
      if (regular) names.insert(e->d_name);
    }
    ::closedir(d);
  }

  StringSet names_[3];
};

// Points a path that no longer leads to its file inside the Coop at the file
// of the same name: first in the state's subfolder, then in the other two.
bool repair_path(const fs::path& root, const CoopListing& files, SnipState state,
                 std::optional<std::string>& stored) {
  if (!stored) return false;
  // A path that already leads to a listed file stays as it is, even when that file is not in the
  // subfolder of the record's state.
  if (auto parts = confined_parts(root, *stored); parts && files.has(parts->subfolder, parts->name))
    return false;
  std::optional<std::string> name = snip_file_name(*stored);
  if (!name) return false;
  // If the state's folder is archive and the file is a.png, archive is tried first, then active,
  // then trash. If only trash has it, the stored path becomes a.png in the trash folder under the
  // present root.
  std::string_view own = state_folder(state);
  std::optional<std::string_view> found;
  if (files.has(own, *name)) {
    found = own;
  } else {
    for (std::string_view sub : {"active", "archive", "trash"})
      if (sub != own && files.has(sub, *name)) {
        found = sub;
        break;
      }
  }
  // With no file of that name anywhere, the old path is kept and not counted as repaired.
  if (!found) return false;
  std::string text = path_text(root / *found / *name);
  // An unchanged text is not counted, so it does not cause a save on load.
  if (text == *stored) return false;
  stored = std::move(text);
  return true;
}

template <class List>
size_t repair_list(const fs::path& root, const CoopListing& files, List& list) {
  size_t n = 0;
  for (CoopSnip& s : list) {
    // Each call adds 0 or 1, so n counts paths, not records: one snip can add up to three.
    n += repair_path(root, files, s.state, s.image_path);
    n += repair_path(root, files, s.state, s.thumb_path);
    n += repair_path(root, files, s.state, s.text_path);
  }
  return n;
}

}  // namespace

void load_coop_index(app::App& app) {
  Result<fs::path> root = coop_root(app);
  if (!root) return;
  fs::path index = *root / "index.json";
  remove_stale_temporaries(index);
  std::string text;
  switch (read_file(index, text)) {
    // Without an index there is nothing to protect: no mark is set, and CoopState keeps the data
    // it has.
    case ReadStatus::Missing:
      return;
    case ReadStatus::NotRegular:
      err_line("Coop: {} is not a regular file; starting empty and leaving it as it is",
               path_text(index));
      return;
    case ReadStatus::Failed:
      // The file is there but could not be read. The mark makes the next save move it aside
      // instead of writing over it.
      mark_index_rejected(*root);
      return;
    case ReadStatus::Ok:
      break;
  }
  if (!utf8::valid(text)) {
    mark_index_rejected(*root);
    return;
  }
  Result<CoopData> parsed = parse_coop_index(text);
  if (!parsed) {
    err_line("Coop: failed to parse index.json (starting empty): {}", parsed.error());
    mark_index_rejected(*root);
    return;
  }
  // The repair and its save work on this local data, so the CoopState lock is not held during the
  // disk work.
  CoopData& d = *parsed;
  CoopListing files(*root);
  size_t repaired = repair_list(*root, files, d.waiting) + repair_list(*root, files, d.archived) +
                    repair_list(*root, files, d.trashed);
  if (repaired > 0) {
    out_line("Coop: re-anchored {} image paths to the current home", repaired);
    save_coop_change(app, *root, d);
  }
  // Taken before d is moved from. It is the length of the whole list, delivered entries included,
  // unlike waiting_count.
  size_t waiting = d.waiting.size();
  app.state<CoopState>().lock()->data = std::move(d);
  out_line("Coop: loaded {} waiting from disk", waiting);
}

}  // namespace tarvo::coop
