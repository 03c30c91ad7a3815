// Diagnostic output on standard error.
#include "diag.h"

#include <cstdio>

namespace sonivo {

void diag_print(const char* file, int line, const char* kind, const char* fmt, ...)
{
    std::fprintf(stderr, "[%s:%d] %s: ", file, line, kind);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

void diag_plain(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

}  // namespace sonivo
