// Diagnostics of the library: errors and warnings of a unit ("[unit.cpp:line]
// error: text"), notes and plain lines. Each goes to the context's message
// callback when one is set, else to standard error; a silent context says
// nothing at all; notes also need verbosity above their level. The core
// makes the context of a handle or a parameter set (`diag_context`).
#pragma once

#include <sonivo/sonivo.h>

namespace sonivo {

constexpr const char* base_name(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

// Where a unit's messages go: whether the library is silent, how verbose it
// is and the caller's message callback (none: standard error). What a unit
// below the core is given instead of the handle to say things.
struct DiagContext {
    bool silent = false;
    int verbosity = 0;
    sonivo_message_callback callback = nullptr;
    void* user = nullptr;
};

inline DiagContext diag_context(const DiagContext* d) { return d ? *d : DiagContext{}; }

template <class Source>
bool diag_silent(const Source* s)
{
    return diag_context(s).silent;
}
template <class Source>
int diag_verbosity(const Source* s)
{
    return diag_context(s).verbosity;
}

// How a message is printed without a callback: with the "[unit:line] kind: "
// prefix (errors, warnings) or as it is (notes and plain lines).
enum class DiagStyle {
    prefixed,
    plain
};

// Says one message (nothing when the context is silent). `code` is the error
// code the message explains, 0 for none.
void diag_say(const DiagContext& d, int level, DiagStyle style, const char* unit, int line, int code, const char* fmt,
              ...) __attribute__((format(printf, 7, 8)));

// Messages that a damaged or odd stream would repeat with every frame: said
// once per stream (`said` holds the OnceMessage bits of the stream's messages said so far).
enum OnceMessage : unsigned {
    ONCE_STEREO_BOUND = 0x1,
};
// True the first time `which` is asked for since `said` was last cleared; marks it said.
bool diag_first_time(unsigned& said, OnceMessage which);

// The library's one way to fail a call: stores `code` in the caller's error
// slot (the handle's error code) and returns SONIVO_FAILURE (-1).
inline int fail(int& error, int code)
{
    error = code;
    return SONIVO_FAILURE;
}
// The same after saying why ("[file:line] error: text"); called through
// SV_FAIL, which passes the call site.
int diag_fail(const DiagContext& d, int& error, int code, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));

// The system's reason for a failure and the error code it goes with.
struct ErrorDetail {
    char text[96] = {};
    int code = 0;
};
// Keeps the system's reason (strerror of `cause`) for the failure `code`;
// sonivo_last_error_detail gives it while that code is the last error.
void diag_keep_detail(ErrorDetail& detail, int code, int cause);

}  // namespace sonivo

#define SV_FILE (::sonivo::base_name(__FILE__))

// Error or warning of a unit.
#define SV_ERROR(h, ...)                                                                                      \
    ::sonivo::diag_say(::sonivo::diag_context(h), SONIVO_LEVEL_ERROR, ::sonivo::DiagStyle::prefixed, SV_FILE, \
                       __LINE__, 0, __VA_ARGS__)
#define SV_WARNING(h, ...)                                                                                      \
    ::sonivo::diag_say(::sonivo::diag_context(h), SONIVO_LEVEL_WARNING, ::sonivo::DiagStyle::prefixed, SV_FILE, \
                       __LINE__, 0, __VA_ARGS__)
// The same, printed as reported by another unit (`unit`, e.g. "frame.cpp").
#define SV_ERROR_AS(h, unit, ...)                                                                                      \
    ::sonivo::diag_say(::sonivo::diag_context(h), SONIVO_LEVEL_ERROR, ::sonivo::DiagStyle::prefixed, (unit), __LINE__, \
                       0, __VA_ARGS__)
#define SV_WARNING_AS(h, unit, ...)                                                                            \
    ::sonivo::diag_say(::sonivo::diag_context(h), SONIVO_LEVEL_WARNING, ::sonivo::DiagStyle::prefixed, (unit), \
                       __LINE__, 0, __VA_ARGS__)
// Note when verbosity > level, printed as it is.
#define SV_NOTE(h, level, ...)                                                                                   \
    do {                                                                                                         \
        const ::sonivo::DiagContext sv_note_ctx = ::sonivo::diag_context(h);                                     \
        if (sv_note_ctx.verbosity > (level))                                                                     \
            ::sonivo::diag_say(sv_note_ctx, SONIVO_LEVEL_NOTE, ::sonivo::DiagStyle::plain, SV_FILE, __LINE__, 0, \
                               __VA_ARGS__);                                                                     \
    } while (0)
// A line printed as it is at any verbosity (`level` says what it is).
#define SV_PLAIN(h, level, ...)                                                                              \
    ::sonivo::diag_say(::sonivo::diag_context(h), (level), ::sonivo::DiagStyle::plain, SV_FILE, __LINE__, 0, \
                       __VA_ARGS__)
// Says the error, stores the code in the handle and gives SONIVO_FAILURE:
// `return SV_FAIL(h, SONIVO_ERR_..., "text\n", ...);`.
#define SV_FAIL(h, code, ...) \
    ::sonivo::diag_fail(::sonivo::diag_context(h), (h)->err, (code), SV_FILE, __LINE__, __VA_ARGS__)
