// Keeps a network stream going across dropped connections (--reconnect).
// The decoder reads network input through network_read; when the
// connection ends before the stream is finished, network_read connects
// again with growing pauses and hands on the bytes of the new response as
// if the stream went on: the decoder sees one stream. A live (ICY) stream
// goes on at the server's live point, its metadata count restarting with
// the new response; a resource of known length goes on where it stopped.
#pragma once

#include "httpget.h"

#include <sonivo/sonivo.h>
#include <sys/types.h>

#include <string>

namespace player {

// Starts keeping the stream just opened on `fd` from `url`, whose response
// said `info`; the decoder reads it through network_read.
void reconnect_begin(sonivo_handle* decoder, int fd, const std::string& url, const http_info& info);

// The read function the player installs in the decoder for network input:
// transport_read, reconnecting a kept stream that drops.
ssize_t network_read(int fd, void* buffer, size_t count);

// A complete frame came: the count of attempts and the stall clock start again.
void network_frame_done();

// Closes the connection the descriptor stands for (a kept stream's current
// one) and ends the keeping.
void network_close(int fd);

// True when the player gave up on the kept stream after its attempts or
// the server refused to go on with it: the track failed.
bool reconnect_gave_up();

// The check the pauses ask every few milliseconds: true when the user
// stopped playback (the pause and the stream then end at once).
void reconnect_set_stop_check(bool (*user_stopped)());

// Who hears of each lost connection besides standard error (the control
// interfaces): the reason, the attempt about to be made (0 when giving up)
// and the attempts allowed, and the pause before it in seconds.
void reconnect_set_notice(void (*notice)(const std::string& reason, int attempt, long attempts, double pause));

// The pause before attempt `attempt` (from 1) in milliseconds: 500, doubling
// each time, at most 30 s.
long reconnect_pause_ms(int attempt);

}  // namespace player
