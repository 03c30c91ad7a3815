// State of the ICY metadata reader (icy unit).
#pragma once

#include <cstdint>

struct sonivo_handle_struct;
using Handle = sonivo_handle_struct;

namespace sonivo {

// ICY metadata (icy unit): the interval and countdown of the open stream and
// the last metadata text received (malloc, zero-terminated, as sent).
struct IcyState {
    int64_t interval = 0;
    int64_t countdown = 0;
    char* text = nullptr;
};

}  // namespace sonivo
