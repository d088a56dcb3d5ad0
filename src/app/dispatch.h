#pragma once
// Page commands: the name table, argument decoding by key and type, and the
// encoding of answers. Bodies never see JSON arguments: they get decoded Args.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/host.h"
#include "util/result.h"

namespace tarvo::app {

// Ordered: an answer's keys reach the page in the order the body wrote them.
using Json = nlohmann::ordered_json;

// F64: a finite number. OptRecord: an object with the declared fields of its
// own, or null or absent.
enum class ArgType {
  Bool,
  String,
  U64,
  U32,
  I32,
  F64,
  StringList,
  I32List,
  MarkList,
  OptString,
  OptBool,
  OptRecord
};

struct ArgSpec {
  std::string key;
  ArgType type;
  std::vector<ArgSpec> fields;  // an OptRecord's
};

// Decoded arguments, in the order the row declares them.
class Args {
 public:
  explicit Args(std::vector<Json> values) : values_(std::move(values)) {}
  bool boolean(size_t i) const { return values_.at(i).get<bool>(); }
  const std::string& str(size_t i) const { return values_.at(i).get_ref<const std::string&>(); }
  uint64_t u64(size_t i) const { return values_.at(i).get<uint64_t>(); }
  uint32_t u32(size_t i) const { return values_.at(i).get<uint32_t>(); }
  int32_t i32(size_t i) const { return values_.at(i).get<int32_t>(); }
  double f64(size_t i) const { return values_.at(i).get<double>(); }
  std::vector<std::string> strings(size_t i) const {
    return values_.at(i).get<std::vector<std::string>>();
  }
  std::vector<int32_t> i32s(size_t i) const { return values_.at(i).get<std::vector<int32_t>>(); }
  std::optional<std::string> opt_str(size_t i) const;
  std::optional<bool> opt_bool(size_t i) const;
  // A record's fields, decoded in the order they are declared.
  std::optional<Args> record(size_t i) const;
  // A list of marks, as received; the pen decodes its records.
  const Json& raw(size_t i) const { return values_.at(i); }
  size_t size() const { return values_.size(); }
  // The argument object as the page sent it, for readers that must see what
  // the parsed values no longer show (a key given twice).
  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }

 private:
  std::vector<Json> values_;
  std::string text_;
};

// What a body answers: a JSON value, or an error text that rejects the call.
using Answer = Result<Json>;

// An answer already written as JSON text, sent on unchanged: for records whose
// key order or 128-bit numbers the JSON library would not keep.
Json raw_json_answer(const std::string& json_text);

// The JSON text with every \uD800..\uDFFF escape that is not part of a pair
// written as \ufffd.
std::string mend_lone_surrogates(std::string_view json_text);
using Body = std::function<Answer(App&, const Args&)>;
// An asynchronous body runs as a task of the host's task runner, with its
// arguments decoded there, and answers through the reply when it is done.
using AsyncBody = std::function<void(App&, const Args&, std::shared_ptr<platform::Reply>)>;

struct CommandRow {
  CommandRow(std::string n, std::vector<ArgSpec> a, Body b)
      : name(std::move(n)), args(std::move(a)), body(std::move(b)) {}
  // The call moves into a task at once; the body answers through the reply.
  static CommandRow async(std::string n, std::vector<ArgSpec> a, AsyncBody b) {
    CommandRow r(std::move(n), std::move(a), nullptr);
    r.async_body = std::move(b);
    return r;
  }

  std::string name;
  std::vector<ArgSpec> args;
  Body body;
  AsyncBody async_body;  // set instead of body for a command that answers later
};

class CommandTable {
 public:
  // A name given twice is a programming error.
  void add(CommandRow row);
  const CommandRow* find(const std::string& name) const;
  size_t size() const { return rows_.size(); }
  const std::map<std::string, CommandRow>& rows() const { return rows_; }

 private:
  std::map<std::string, CommandRow> rows_;
};

// Decodes the declared arguments in order; the first bad one names the key,
// the command and the reason.
Result<Args> decode_args(const CommandRow& row, const Json& args);

// The host's command hook. Answers false, without replying, for an unknown name.
bool dispatch_command(App& app, const CommandTable& table, platform::CommandCall call);

// The program's command table, built once.
const CommandTable& command_table();

// Each subsystem adds its rows.
void add_shell_commands(CommandTable& t);

}  // namespace tarvo::app
