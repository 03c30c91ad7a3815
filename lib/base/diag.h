// Diagnostics on standard error: "[unit.cpp:line] error: text" for errors and
// warnings of a unit, plain "Note: ..." lines for notes. Library messages are
// silenced by SONIVO_SILENT; notes also need verbosity above their level.
#pragma once

#include <sonivo/sonivo.h>

struct sonivo_handle_struct;
struct sonivo_params_struct;

namespace sonivo {

constexpr const char* base_name(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

// Prints "[file:line] kind: " and the formatted text.
void diag_print(const char* file, int line, const char* kind, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Prints the formatted text as it is (notes).
void diag_plain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What a unit below the core is given instead of the handle to say things:
// whether the library is silent and how verbose it is.
struct DiagContext {
    bool silent = false;
    int verbosity = 0;
};
inline bool diag_silent(const DiagContext* d) { return d && d->silent; }
inline int diag_verbosity(const DiagContext* d) { return d ? d->verbosity : 0; }

bool diag_silent(const sonivo_handle_struct* h);
int diag_verbosity(const sonivo_handle_struct* h);
// The same for a free-standing parameter set (format calls on a set).
bool diag_silent(const sonivo_params_struct* p);
int diag_verbosity(const sonivo_params_struct* p);

// The library's one way to fail a call: stores `code` in the caller's error
// slot (the handle's error code) and returns SONIVO_FAILURE (-1).
inline int fail(int& error, int code)
{
    error = code;
    return SONIVO_FAILURE;
}
// The same after saying why ("[file:line] error: text") unless `silent`;
// called through SV_FAIL, which passes the call site.
int diag_fail(int& error, int code, bool silent, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));

}  // namespace sonivo

#define SV_FILE (::sonivo::base_name(__FILE__))

// Error or warning of a unit, unless the handle is silent.
#define SV_ERROR(h, ...)                                                                              \
    do {                                                                                              \
        if (!::sonivo::diag_silent(h)) ::sonivo::diag_print(SV_FILE, __LINE__, "error", __VA_ARGS__); \
    } while (0)
#define SV_WARNING(h, ...)                                                                              \
    do {                                                                                                \
        if (!::sonivo::diag_silent(h)) ::sonivo::diag_print(SV_FILE, __LINE__, "warning", __VA_ARGS__); \
    } while (0)
// Error printed even on a silent handle.
#define SV_ERROR_ALWAYS(...) ::sonivo::diag_print(SV_FILE, __LINE__, "error", __VA_ARGS__)
// Note printed when not silent and verbosity > level.
#define SV_NOTE(h, level, ...)                                                                                     \
    do {                                                                                                           \
        if (!::sonivo::diag_silent(h) && ::sonivo::diag_verbosity(h) > (level)) ::sonivo::diag_plain(__VA_ARGS__); \
    } while (0)
// Says the error (unless the handle is silent), stores the code in the
// handle and gives SONIVO_FAILURE: `return SV_FAIL(h, SONIVO_ERR_..., "text\n", ...);`.
#define SV_FAIL(h, code, ...) \
    ::sonivo::diag_fail((h)->err, (code), ::sonivo::diag_silent(h), SV_FILE, __LINE__, __VA_ARGS__)
