// The playlist reader: the input is a list's text, after one choice byte for
// the list's name (which decides the directory put in front of relative
// entries and the M3U guess by extension).
//
// Facts checked: every entry is non-empty, holds no line end, tab or
// backslash, and is at most one line (plus the directory) long.
#include <string>

#include "fuzz_support.h"
#include "net/httpget.h"
#include "net/playlist.h"

namespace {

constexpr const char* list_names[] = {"list.m3u", "/some/dir/list.pls", "http://host/dir/list", "plain"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Choices c(data, size);
    const std::string name = list_names[c.byte() & 3];
    const auto rest = c.rest();
    const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
    for (const auto& entry : player::playlist_parse_text(text, name)) {
        FUZZ_CHECK(!entry.empty());
        FUZZ_CHECK(entry.find_first_of(std::string("\r\n\t\\\0", 5)) == std::string::npos);
        FUZZ_CHECK(entry.size() <= player::max_line_length + name.size());
    }
    return 0;
}
