/*
 * Quotes text through append_quoted; the reserve counts the two quotation marks.
 */
#include "util/script_literal.h"

#include "util/quote.h"

namespace tarvo {

std::string script_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text, Quoting::Script);
  return out;
}

}  // namespace tarvo
