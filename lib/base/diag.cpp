// Diagnostic output on standard error.
#include "diag.h"

#include <cstdarg>
#include <cstdio>

#include "handle.h"

namespace sonivo {

bool diag_silent(const sonivo_handle_struct* h) { return h && (h->p.flags & SONIVO_SILENT); }
int diag_verbosity(const sonivo_handle_struct* h) { return h ? h->p.verbosity : 0; }
bool diag_silent(const sonivo_params_struct* p) { return p && (p->flags & SONIVO_SILENT); }
int diag_verbosity(const sonivo_params_struct* p) { return p ? p->verbosity : 0; }

namespace {

void print_prefixed(const char* file, int line, const char* kind, const char* fmt, va_list args)
{
    std::fprintf(stderr, "[%s:%d] %s: ", file, line, kind);
    std::vfprintf(stderr, fmt, args);
}

}  // namespace

void diag_print(const char* file, int line, const char* kind, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    print_prefixed(file, line, kind, fmt, args);
    va_end(args);
}

int diag_fail(int& error, int code, bool silent, const char* file, int line, const char* fmt, ...)
{
    if (!silent) {
        va_list args;
        va_start(args, fmt);
        print_prefixed(file, line, "error", fmt, args);
        va_end(args);
    }
    return fail(error, code);
}

void diag_plain(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

}  // namespace sonivo
