#pragma once

#include <string>

namespace vantrel {

// The current title of a running media player (source 2, "Winamp Title").
// The Linux implementation asks MPRIS players on the session D-Bus; it lives
// with the Qt code of the app layer so this library stays free of Qt. Called
// on the main thread by the 15 s poll.
class MediaPlayerQuery {
 public:
  enum class State {
    kNotRunning,  // no player at all: the source gives up
    kNoTitle,     // a player runs but tells no title now: nothing changes
    kTitle,       // `title` holds the UTF-8 title
  };
  struct Result {
    State state = State::kNotRunning;
    std::string title;
  };

  virtual ~MediaPlayerQuery() = default;
  virtual Result Query() = 0;
};

}  // namespace vantrel
