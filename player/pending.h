// Stand-ins for features that the decoder library or later player parts do
// not provide yet. Each says on standard error that its feature is not
// available and then does nothing harmful.
#pragma once

#include <sonivo/sonivo.h>

#include <string>

namespace player {

// Warns about every set option whose feature cannot act yet.
void warn_about_pending_options();

// HTTP input: reports and returns -1 (no descriptor).
int http_open(const std::string& url);

// Stream dump (--streamdump): reports when one was asked for; never fails.
int streamdump_open();
void streamdump_close();

// False until the decoder can separate ICY metadata from the audio: until
// then a forced ICY interval is not handed to it (it would only make the
// input unseekable and play the metadata as audio).
bool icy_metadata_available();

// ICY text of the stream (the decoder cannot deliver it yet): 0 with the
// text owned by the decoder, or -1; the text pointer is null without text.
int get_icy_text(sonivo_handle* decoder, char** text);

// Decoder lists (--list-cpu, --test-cpu): reports that none can be printed.
void print_decoder_list(const char* heading);

// Remote control (-R): reports; the exit status to end with.
int run_remote_control(sonivo_handle* decoder);

}  // namespace player
