// How the tracks of a playlist run ended, and the exit status that tells a
// script about them: 0 when no track failed, 1 when every track failed, 2
// when some played and some failed.
#pragma once

namespace player {

enum class track_outcome {
    played,  // played to its end, or cut short by the user, a key or -n
    failed   // could not be opened, gave no frame or ended on a read error
};

struct track_tally {
    unsigned long played = 0;
    unsigned long failed = 0;
};

void tally_track(track_tally& tally, track_outcome outcome);

// The exit status of a run whose tracks ended as tallied (0 for no tracks).
int playlist_exit_status(const track_tally& tally);

}  // namespace player
