// The tally of track outcomes and the exit status made from it.
#include "track_tally.h"

namespace player {

void tally_track(track_tally& tally, track_outcome outcome)
{
    if (outcome == track_outcome::failed)
        ++tally.failed;
    else
        ++tally.played;
}

int playlist_exit_status(const track_tally& tally)
{
    if (tally.failed == 0) return 0;
    return tally.played == 0 ? 1 : 2;
}

}  // namespace player
