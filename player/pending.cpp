// Features that are not available yet, and the messages that say so.
#include "pending.h"

#include "messages.h"
#include "settings.h"

namespace player {

namespace {

// An option whose feature cannot act yet, and how to tell it is set.
struct pending_option {
    const char* option;
    const char* feature;
    bool (*is_set)();
};

constexpr pending_option pending_options[] = {
    {"-C", "terminal control keys", [] { return settings.control != 0; }},
    {"--fifo", "the remote control FIFO", [] { return !settings.fifo.empty(); }},
    {"--keep-open", "the remote control interface", [] { return settings.keep_open != 0; }},
};

}  // namespace

void warn_about_pending_options()
{
    for (const auto& p : pending_options)
        if (p.is_set())
            PLAYER_WARNING("option %s has no effect: %s is not available in this build yet\n", p.option, p.feature);
}

int run_remote_control(sonivo_handle*)
{
    PLAYER_ERROR("the remote control interface (-R) is not available in this build yet\n");
    return 1;
}

}  // namespace player
