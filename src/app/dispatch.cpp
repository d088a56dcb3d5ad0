/*
 * Turns a page's command call into a call of a C++ body, and the body's answer into a reply.
 * dispatch_command finds the row, mends and parses the argument text, then decodes and runs it on
 * the spot or inside a host task. Decoding walks the row's declared arguments, so values sit at
 * their declared indexes and undeclared keys are ignored. The Args getters rely on these type
 * checks: a body must read each index with the getter that matches its row.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>

namespace tarvo::app {
namespace {

// Marks a binary value that carries an answer already written as JSON.
constexpr std::uint64_t kRawJsonSubtype = 0x7a4a;

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "an unexpected value";
  }
}

std::string invalid_type(const Json& v, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// An integer argument: written without a fraction or exponent, within [lo, hi].
std::optional<std::string> check_integer(const Json& v, int64_t lo, uint64_t hi,
                                         const char* expected) {
  // Tested first because is_number_integer is also true for unsigned values. The parser stores a
  // plain non-negative literal as unsigned and a negative one as signed, so for i32 the value
  // 2147483648 fails here against hi, and -2147483649 fails below against lo.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > hi)
      return fmt::format("invalid value: integer `{}`, expected {}", v.dump(), expected);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < lo) return fmt::format("invalid value: integer `{}`, expected {}", v.dump(), expected);
    if (x >= 0 && static_cast<uint64_t>(x) > hi)
      return fmt::format("invalid value: integer `{}`, expected {}", v.dump(), expected);
    return std::nullopt;
  }
  // Also reached by 3.0 or 1e3, which the parser stores as floats, and by integers too large for
  // 64 bits, such as 18446744073709551616.
  return invalid_type(v, expected);
}

// One pen mark, as an object or as the array [w, pts, color, fill]: `w` a
// number, `pts` [x, y] number pairs, `color` a string (an ink that does not
// parse draws in the default ink) and `fill` a boolean; the last two may be
// absent or null. The pen's own decoder reads the exact text later.
std::optional<std::string> check_mark(const Json& m) {
  // These point into m and stay null for what is absent, so one set of checks below serves both
  // forms. A null w or pts counts as present and fails as a wrong type, not as a missing field.
  const Json *w = nullptr, *pts = nullptr, *color = nullptr, *fill = nullptr;
  if (m.is_object()) {
    auto field = [&](const char* key) -> const Json* {
      auto it = m.find(key);
      return it == m.end() ? nullptr : &*it;
    };
    w = field("w");
    if (w == nullptr) return "missing field `w`";
    pts = field("pts");
    if (pts == nullptr) return "missing field `pts`";
    color = field("color");
    fill = field("fill");
  } else if (m.is_array()) {
    if (m.size() < 2 || m.size() > 4)
      return fmt::format("invalid length {}, expected struct Mark with 2 to 4 elements", m.size());
    w = &m[0];
    pts = &m[1];
    if (m.size() > 2) color = &m[2];
    if (m.size() > 3) fill = &m[3];
  } else {
    return invalid_type(m, "struct Mark");
  }
  if (!w->is_number()) return invalid_type(*w, "f64");
  if (!pts->is_array()) return invalid_type(*pts, "a sequence");
  for (const auto& p : *pts) {
    if (!p.is_array()) return invalid_type(p, "a point [x, y]");
    if (p.size() != 2) return fmt::format("invalid length {}, expected a point [x, y]", p.size());
    for (const auto& c : p)
      if (!c.is_number()) return invalid_type(c, "f64");
  }
  if (color != nullptr && !color->is_null() && !color->is_string())
    return invalid_type(*color, "a string");
  if (fill != nullptr && !fill->is_null() && !fill->is_boolean())
    return invalid_type(*fill, "a boolean");
  return std::nullopt;
}

// An empty result means the value fits; otherwise it holds the reason, to which decode_fields adds
// the key and command. For OptRecord only the outer shape is tested here, since its fields are
// decoded separately.
std::optional<std::string> check(ArgType t, const Json& v) {
  switch (t) {
    case ArgType::Bool:
      return v.is_boolean() ? std::nullopt : std::optional(invalid_type(v, "a boolean"));
    case ArgType::String:
      return v.is_string() ? std::nullopt : std::optional(invalid_type(v, "a string"));
    case ArgType::U64:
      return check_integer(v, 0, std::numeric_limits<uint64_t>::max(), "u64");
    case ArgType::U32:
      return check_integer(v, 0, std::numeric_limits<uint32_t>::max(), "u32");
    case ArgType::I32:
      return check_integer(v, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), "i32");
    case ArgType::F64:
      // The reader refuses numbers beyond a double; the bodies count on it.
      if (!v.is_number()) return invalid_type(v, "f64");
      if (!std::isfinite(v.get<double>()))
        return std::string("invalid value: a number out of range, expected a finite f64");
      return std::nullopt;
    case ArgType::I32List:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& e : v)
        if (auto why = check_integer(e, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max(), "i32"))
          return why;
      return std::nullopt;
    case ArgType::StringList:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& e : v)
        if (!e.is_string()) return invalid_type(e, "a string");
      return std::nullopt;
    case ArgType::MarkList: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& e : v)
        if (auto why = check_mark(e)) return why;
      return std::nullopt;
    }
    case ArgType::OptString:
      return (v.is_null() || v.is_string()) ? std::nullopt
                                            : std::optional(invalid_type(v, "a string"));
    case ArgType::OptBool:
      return (v.is_null() || v.is_boolean()) ? std::nullopt
                                             : std::optional(invalid_type(v, "a boolean"));
    case ArgType::OptRecord:
      return (v.is_null() || v.is_object()) ? std::nullopt
                                            : std::optional(invalid_type(v, "a map"));
  }
  return std::nullopt;
}

bool optional_type(ArgType t) {
  return t == ArgType::OptString || t == ArgType::OptBool || t == ArgType::OptRecord;
}

bool hex4(std::string_view s, size_t at, unsigned* out) {
  if (at + 4 > s.size()) return false;
  unsigned v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                 : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                        : 16u;
    if (d == 16) return false;
    v = v * 16 + d;
  }
  *out = v;
  return true;
}

}  // namespace

std::string mend_lone_surrogates(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  size_t i = 0;
  while (i < json_text.size()) {
    char c = json_text[i];
    if (c != '\\' || i + 1 >= json_text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    unsigned u = 0;
    if (json_text[i + 1] != 'u' || !hex4(json_text, i + 2, &u) || u < 0xD800 || u > 0xDFFF) {
      out.append(json_text.substr(i, 2));  // any other escape, kept whole
      i += 2;
      continue;
    }
    unsigned low = 0;
    // A pair is 12 characters: the high half at i, a backslash at i + 6, u at i + 7 and the low
    // half's digits from i + 8. The length test must come before the indexing. A low half standing
    // first fails the first condition and is replaced.
    if (u <= 0xDBFF && i + 12 <= json_text.size() && json_text[i + 6] == '\\' &&
        json_text[i + 7] == 'u' && hex4(json_text, i + 8, &low) && low >= 0xDC00 && low <= 0xDFFF) {
      out.append(json_text.substr(i, 12));  // a proper pair
      i += 12;
      continue;
    }
    out.append("\\ufffd");
    i += 6;
  }
  return out;
}

std::optional<std::string> Args::opt_str(size_t i) const {
  const Json& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> Args::opt_bool(size_t i) const {
  const Json& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}

// Wraps the array that decode_fields stored for the record, so the indexes follow the record's own
// field list. The new Args has an empty text().
std::optional<Args> Args::record(size_t i) const {
  const Json& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  return Args(v.get<std::vector<Json>>());
}

void CommandTable::add(CommandRow row) {
  std::string name = row.name;
  if (!rows_.emplace(name, std::move(row)).second)
    fatal(fmt::format("Tarvo: command {} added twice", name));
}

// The pointer stays good while rows are added, because std::map does not move its nodes; it lasts
// as long as the table.
const CommandRow* CommandTable::find(const std::string& name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

namespace {

// The declared fields of an object, in order; a record becomes the list of
// its fields' decoded values. The messages name a record's field with its
// record's key in front (`bird.x`).
Result<std::vector<Json>> decode_fields(const std::vector<ArgSpec>& declared, const Json& args,
                                        const std::string& command, const std::string& prefix) {
  std::vector<Json> values;
  values.reserve(declared.size());
  for (const ArgSpec& arg : declared) {
    std::string path = prefix + arg.key;
    const Json* v = nullptr;
    // Arguments that are valid JSON but no object, such as [] or null, count as having no keys: a
    // command without required arguments still runs, and another reports its first required key as
    // missing.
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) v = &*it;
    }
    if (v == nullptr) {
      if (optional_type(arg.type)) {
        // A null fills the slot so that later arguments keep their declared indexes; the optional
        // getters read it as nullopt.
        values.emplace_back(nullptr);
        continue;
      }
      return err(
          fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                      path, command, command, path));
    }
    if (auto why = check(arg.type, *v))
      return err(fmt::format("invalid args `{}` for command `{}`: {}", path, command, *why));
    // A record recurses with its key as the prefix, giving paths such as bird.x, and its values
    // are stored as a JSON array. A null record skips this branch and is stored as null.
    if (arg.type == ArgType::OptRecord && v->is_object()) {
      auto fields = decode_fields(arg.fields, *v, command, path + ".");
      if (!fields) return err(fields.error());
      values.emplace_back(std::move(*fields));
      continue;
    }
    values.push_back(*v);
  }
  return values;
}

}  // namespace

Result<Args> decode_args(const CommandRow& row, const Json& args) {
  auto values = decode_fields(row.args, args, row.name, "");
  if (!values) return err(values.error());
  return Args(std::move(*values));
}

// Packs the text as the bytes of a binary JSON value so that it fits the Answer type.
// dispatch_command looks for the subtype only in the answers of synchronous bodies.
Json raw_json_answer(const std::string& json_text) {
  return Json::binary(std::vector<uint8_t>(json_text.begin(), json_text.end()), kRawJsonSubtype);
}

bool dispatch_command(App& app, const CommandTable& table, platform::CommandCall call) {
  const CommandRow* row = table.find(call.name);
  if (row == nullptr) return false;

  Json args;
  try {
    // A page string cut inside a surrogate pair (a message cut to length
    // through an emoji) arrives as a lone \uD83D escape, which JSON readers
    // refuse: it becomes U+FFFD, as the page's text would be printed anyway.
    args = Json::parse(call.args_json.empty() ? "{}" : mend_lone_surrogates(call.args_json));
  } catch (const Json::exception& e) {
    call.reply->reject(fmt::format("invalid args for command `{}`: {}", call.name, e.what()));
    return true;
  }

  // The task can outlive this call, so it owns the parsed arguments and the text and shares the
  // reply. app and row are only referred to: the App and the table must last until the task ends.
  if (row->async_body) {
    // Other calls go on being answered while the task runs.
    app.host().spawn_task([&app, row, args = std::move(args), reply = call.reply,
                           text = std::move(call.args_json)]() mutable {
      Result<Args> decoded = decode_args(*row, args);
      if (!decoded) {
        reply->reject(decoded.error());
        return;
      }
      decoded->set_text(text.empty() ? "{}" : std::move(text));
      row->async_body(app, *decoded, reply);
    });
    return true;
  }

  Result<Args> decoded = decode_args(*row, args);
  if (!decoded) {
    call.reply->reject(decoded.error());
    return true;
  }
  // The text kept is the page's own, from before the surrogates were mended.
  decoded->set_text(call.args_json.empty() ? "{}" : std::move(call.args_json));
  Answer answer = row->body(app, *decoded);
  if (answer && answer->is_binary() && answer->get_binary().has_subtype() &&
      answer->get_binary().subtype() == kRawJsonSubtype) {
    const auto& bytes = answer->get_binary();
    call.reply->resolve(std::string(bytes.begin(), bytes.end()));
  } else if (answer) {
    // Compact output, with non-ASCII characters left unescaped. The replace handler writes U+FFFD
    // for invalid UTF-8 in a body's strings, where the default handler would throw.
    call.reply->resolve(answer->dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    call.reply->reject(answer.error());
  }
  return true;
}

}  // namespace tarvo::app
