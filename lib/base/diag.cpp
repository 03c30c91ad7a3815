// Diagnostic messages: to the caller's callback or to standard error.
#include "diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sonivo {

namespace {

// Longest message handed to a callback; longer ones are cut (standard error
// gets them whole).
constexpr size_t message_room = 1024;

const char* level_name(int level) { return level == SONIVO_LEVEL_ERROR ? "error" : "warning"; }

void say(const DiagContext& d, int level, DiagStyle style, const char* unit, int line, int code, const char* fmt,
         va_list args)
{
    if (d.silent) return;
    if (!d.callback) {
        if (style == DiagStyle::prefixed) std::fprintf(stderr, "[%s:%d] %s: ", unit, line, level_name(level));
        std::vfprintf(stderr, fmt, args);
        return;
    }
    char text[message_room];
    std::vsnprintf(text, sizeof text, fmt, args);
    char printed[message_room + 64];
    if (style == DiagStyle::prefixed)
        std::snprintf(printed, sizeof printed, "[%s:%d] %s: %s", unit, line, level_name(level), text);
    else
        std::snprintf(printed, sizeof printed, "%s", text);
    const sonivo_message message{level, unit, line, code, text, printed};
    d.callback(d.user, &message);
}

}  // namespace

void diag_say(const DiagContext& d, int level, DiagStyle style, const char* unit, int line, int code, const char* fmt,
              ...)
{
    va_list args;
    va_start(args, fmt);
    say(d, level, style, unit, line, code, fmt, args);
    va_end(args);
}

int diag_fail(const DiagContext& d, int& error, int code, const char* file, int line, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    say(d, SONIVO_LEVEL_ERROR, DiagStyle::prefixed, file, line, code, fmt, args);
    va_end(args);
    return fail(error, code);
}

bool diag_first_time(unsigned& said, OnceMessage which)
{
    if (said & which) return false;
    said |= which;
    return true;
}

void diag_keep_detail(ErrorDetail& detail, int code, int cause)
{
    std::snprintf(detail.text, sizeof detail.text, "%s", std::strerror(cause));
    detail.code = code;
}

}  // namespace sonivo
