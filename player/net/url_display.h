// URLs as messages and replies show them: without their credentials.
#pragma once

#include <string>

namespace player {

// The text for messages: a URL's user:password part replaced by "***".
std::string url_for_display(const std::string& url);

}  // namespace player
