/*
 * Builds a web-mail compose link with a prefilled subject and body and hands it to the host to
 * open. The version and system word pass from send_feedback into feedback_compose_url, which
 * encodes the two free texts before they join the query.
 */
#include "app/feedback.h"

#include "app/context.h"
#include "perch/notes.h"

namespace tarvo::app {

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that bytes from 0x80 up stay positive and c >> 4 remains a valid index into hex.
  for (unsigned char c : text) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                c == '(' || c == ')' || c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(char(c));
    } else {
      // A line feed, 0x0A, splits into 0 and 10 and becomes %0A.
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string feedback_compose_url(const std::string& version, const std::string& system) {
  std::string subject = fmt::format("Tarvo feedback (v{})", version);
  std::string body = fmt::format(
      "What were you doing?\n\nWhat happened?\n\nWhat did you expect?\n\n---\n"
      "(anything else is welcome)\n\n\u2014 Tarvo v{} on {}",
      version, system);
  // Only subject and body are encoded; the mailbox must already be fit for a query.
  return fmt::format("https://{}/mail/?view=cm&fs=1&to={}&su={}&body={}", kFeedbackMailHost,
                     kFeedbackMailbox, percent_encode(subject), percent_encode(body));
}

Status send_feedback(App& app) {
  Status s = app.host().open(feedback_compose_url(kVersion, kSystemWord));
  // The menus that call this have nowhere else to show it.
  if (!s) perch::perch_bad_note(app, fmt::format("Couldn't open the feedback page: {}", s.error()));
  return s;
}

}  // namespace tarvo::app
