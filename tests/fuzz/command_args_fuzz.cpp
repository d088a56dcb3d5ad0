// The page's argument object, as the dispatch reads it, decoded against the
// declared arguments of every command. Decoding either gives every declared
// argument with its declared type or refuses the call with a message that
// names the command.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "fuzz_check.h"
#include "pen/marks.h"

using tarvo::app::ArgType;
using tarvo::app::Json;

namespace {

bool has_type(ArgType t, const Json& v) {
  switch (t) {
    case ArgType::Bool:
      return v.is_boolean();
    case ArgType::String:
      return v.is_string();
    case ArgType::U64:
      return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    case ArgType::U32:
    case ArgType::I32:
      return v.is_number_integer();
    case ArgType::F64:
      return v.is_number() && std::isfinite(v.get<double>());
    case ArgType::StringList:
    case ArgType::MarkList:
      return v.is_array();
    case ArgType::OptString:
      return v.is_null() || v.is_string();
    case ArgType::OptBool:
      return v.is_null() || v.is_boolean();
    case ArgType::OptRecord:
      return v.is_null() || v.is_array();
  }
  return false;
}

// Every decoded value has its declared type and reads as it, a record's
// fields too.
void check_decoded(const std::vector<tarvo::app::ArgSpec>& declared,
                   const tarvo::app::Args& decoded, const std::string& text,
                   const std::string& name) {
  FUZZ_CHECK(decoded.size() == declared.size(), "every declared argument is decoded");
  for (size_t i = 0; i < declared.size(); ++i) {
    const auto& arg = declared[i];
    FUZZ_CHECK(has_type(arg.type, decoded.raw(i)), "a decoded argument has its type");
    switch (arg.type) {
      case ArgType::U32:
        (void)decoded.u32(i);
        break;
      case ArgType::I32:
        (void)decoded.i32(i);
        break;
      case ArgType::U64:
        (void)decoded.u64(i);
        break;
      case ArgType::F64:
        (void)decoded.f64(i);
        break;
      case ArgType::StringList:
        (void)decoded.strings(i);
        break;
      case ArgType::OptString:
        (void)decoded.opt_str(i);
        break;
      case ArgType::OptBool:
        (void)decoded.opt_bool(i);
        break;
      case ArgType::OptRecord:
        if (auto fields = decoded.record(i)) check_decoded(arg.fields, *fields, text, name);
        break;
      case ArgType::MarkList:
        // The pen reads the marks again from the exact text.
        (void)tarvo::pen::decode_marks_arg(text, arg.key, name);
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Json args;
  try {
    args = Json::parse(tarvo::app::mend_lone_surrogates(text));
  } catch (const Json::exception&) {
    return 0;  // the dispatch rejects the call before any decoding
  }
  for (const auto& [name, row] : tarvo::app::command_table().rows()) {
    auto decoded = tarvo::app::decode_args(row, args);
    if (!decoded) {
      FUZZ_CHECK(decoded.error().find("`" + name + "`") != std::string::npos,
                 "a refused call names its command");
      continue;
    }
    check_decoded(row.args, *decoded, text, name);
  }
  return 0;
}
