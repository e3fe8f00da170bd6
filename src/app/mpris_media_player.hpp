#pragma once

#include <string>

#include "metadata/media_player.hpp"

namespace vantrel {

// The media-player source on Linux: asks the MPRIS players on the session
// D-Bus (services "org.mpris.MediaPlayer2.*", in name order) for the first
// one that is playing and makes "artist - title" from its metadata. No
// player on the bus (or no bus) counts as "not running"; players that are
// paused or stopped, or tell no title, give no title. Main thread; each call
// blocks for at most about one second per player.
class MprisMediaPlayer : public MediaPlayerQuery {
 public:
  // busAddress: a D-Bus address to use instead of the session bus (tests).
  explicit MprisMediaPlayer(std::string busAddress = {});
  Result Query() override;

 private:
  std::string busAddress_;
};

}  // namespace vantrel
