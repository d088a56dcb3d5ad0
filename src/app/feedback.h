#pragma once
// The feedback link: a web-mail compose page addressed to our feedback mailbox.
#include <string>

#include "app/app.h"

namespace tarvo::app {

// Our own web-mail service and the mailbox that reads the feedback.
inline constexpr const char* kFeedbackMailHost = "mail.tarvo.app";
inline constexpr const char* kFeedbackMailbox = "feedback@tarvo.app";
// The word for this system in the body's last line.
inline constexpr const char* kSystemWord = "linux";

// Every byte but ASCII letters, digits and ( ) - . _ ~ as %XX (upper case).
std::string percent_encode(const std::string& text);
std::string feedback_compose_url(const std::string& version, const std::string& system);
// Hands the compose link to the system opener; its error text on failure.
Status send_feedback(App& app);

}  // namespace tarvo::app
