// Overwriting credentials in argument strings, in place and at their length.
#include "argument_secrets.h"

#include <cstring>
#include <strings.h>

namespace player {

void hide_url_credentials(char* word)
{
    size_t start = 0;
    if (strncasecmp(word, "http://", 7) == 0)
        start = 7;
    else if (strncasecmp(word, "https://", 8) == 0)
        start = 8;
    else
        return;
    char* authority = word + start;
    const size_t length = std::strcspn(authority, "/");
    char* at = static_cast<char*>(std::memchr(authority, '@', length));
    if (!at) return;
    // The last "@" of the authority ends the credentials: a password may hold one.
    while (char* next = static_cast<char*>(std::memchr(at + 1, '@', length - size_t(at + 1 - authority)))) at = next;
    std::memset(authority, '*', size_t(at - authority));
}

void hide_whole_text(char* text) { std::memset(text, '*', std::strlen(text)); }

}  // namespace player
