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
    {"-@", "playlist files", [] { return !settings.list.empty(); }},
    {"-z/-Z", "shuffle and random play", [] { return settings.shuffle != 0; }},
    {"-b", "the output buffer", [] { return settings.buffer > 0; }},
    {"--smooth", "the output buffer", [] { return settings.smooth != 0; }},
    {"-C", "terminal control keys", [] { return settings.control != 0; }},
    {"--fifo", "the remote control FIFO", [] { return !settings.fifo.empty(); }},
    {"--keep-open", "the remote control interface", [] { return settings.keep_open != 0; }},
    {"-p", "HTTP input", [] { return !settings.proxy.empty(); }},
    {"-u", "HTTP input", [] { return !globals.auth.empty(); }},
    {"--icy-interval", "ICY metadata parsing", [] { return settings.icy_interval > 0; }},
};

}  // namespace

void warn_about_pending_options()
{
    for (const auto& p : pending_options)
        if (p.is_set())
            PLAYER_WARNING("option %s has no effect: %s is not available in this build yet\n", p.option, p.feature);
}

int http_open(const std::string&)
{
    PLAYER_ERROR("HTTP input is not available in this build yet\n");
    return -1;
}

int streamdump_open()
{
    if (!settings.streamdump.empty())
        PLAYER_WARNING("the stream dump is not available in this build yet; %s is not written\n",
                       settings.streamdump.c_str());
    return 0;
}

void streamdump_close() {}

bool icy_metadata_available() { return false; }

int get_icy_text(sonivo_handle* decoder, char** text)
{
    if (!decoder || !text) return -1;
    *text = nullptr;
    return -1;
}

void print_decoder_list(const char* heading)
{
    PLAYER_WARNING("the list of decoders (%s) is not available in this build yet\n", heading);
}

int run_remote_control(sonivo_handle*)
{
    PLAYER_ERROR("the remote control interface (-R) is not available in this build yet\n");
    return 1;
}

}  // namespace player
