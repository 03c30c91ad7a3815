// The track list and its order of play.
#include "playlist.h"

#include "settings.h"

#include <cstdio>

namespace player {

namespace {

struct track_list {
    std::vector<std::string> entries;
    size_t next = 0;            // index of the next entry to hand out
    unsigned long current = 0;  // 1-based number of the entry last handed out
    long loop_countdown = 1;
};

track_list list;

// Whether the n-th name (1-based) goes into the list. A negative list entry
// prints every name instead; in continuation mode all names stay so that
// playing can go on past the selected one.
bool keep_entry(unsigned long number, const std::string& name)
{
    if (settings.listentry < 0) {
        std::printf("#entry %lu\n%s\n", number, name.c_str());
        return false;
    }
    return settings.listentry == 0 || (settings.app_flags & APP_CONTINUE) ||
           static_cast<unsigned long>(settings.listentry) == number;
}

}  // namespace

void playlist_prepare(const std::vector<std::string>& names)
{
    list = track_list{};
    list.loop_countdown = settings.loop;
    if ((settings.app_flags & APP_CONTINUE) && settings.listentry > 0) list.next = size_t(settings.listentry - 1);
    unsigned long number = 0;
    for (const auto& name : names)
        if (keep_entry(++number, name)) list.entries.push_back(name);
    if (settings.verbose >= 2) {
        std::fputs("\nplaylist in normal order:\n", stderr);
        for (const auto& name : list.entries) std::fprintf(stderr, "%s\n", name.c_str());
        std::fputc('\n', stderr);
    }
}

// Each entry is handed out `loop` times before the next one; a negative loop
// count repeats the current entry for ever, 0 plays nothing.
const char* playlist_next()
{
    while (list.next < list.entries.size()) {
        const size_t index = list.next;
        if (list.loop_countdown < 0) {
            list.current = index + 1;
            return list.entries[index].c_str();
        }
        if (list.loop_countdown > 0 && --list.loop_countdown != 0) {
            list.current = index + 1;
            return list.entries[index].c_str();
        }
        const bool play = list.loop_countdown == 0 && settings.loop != 0;
        list.loop_countdown = settings.loop;
        ++list.next;
        if (play) {
            list.current = index + 1;
            return list.entries[index].c_str();
        }
    }
    return nullptr;
}

unsigned long playlist_position() { return list.current; }
unsigned long playlist_count() { return list.entries.size(); }
void playlist_free() { list = track_list{}; }

}  // namespace player
