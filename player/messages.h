// Player diagnostics on standard error: "[unit.cpp:line] error: text" and
// "[unit.cpp:line] warning: text", where the unit is the source file that
// reports. They print whatever the quiet setting is.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace player {

constexpr const char* unit_name(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

__attribute__((format(printf, 4, 5))) inline void report(const char* file, int line, const char* kind, const char* fmt,
                                                         ...)
{
    std::fprintf(stderr, "[%s:%d] %s: ", file, line, kind);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

}  // namespace player

#define PLAYER_ERROR(...) ::player::report(::player::unit_name(__FILE__), __LINE__, "error", __VA_ARGS__)
#define PLAYER_WARNING(...) ::player::report(::player::unit_name(__FILE__), __LINE__, "warning", __VA_ARGS__)
