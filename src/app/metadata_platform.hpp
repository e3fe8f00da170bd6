#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel {

class MediaPlayerQuery;

// What the title sources need of the program around them: the one poll timer
// of the file and media-player sources, the media player itself, the other
// running copies, and a way back onto the main thread for the threaded
// sources. The window and the headless front end share the Qt
// implementation; the controller's tests use a hand-driven one.
class MetadataPlatform {
 public:
  virtual ~MetadataPlatform() = default;
  // Starts (or restarts) the poll timer: `tick` runs on the main thread every
  // periodMs, the first time one period after the start.
  virtual void StartPollTimer(int periodMs, std::function<void()> tick) = 0;
  virtual void StopPollTimer() = 0;
  virtual bool PollTimerRunning() const = 0;
  // Null when no media player can be asked on this system.
  virtual MediaPlayerQuery* MediaPlayer() = 0;
  // Sends a published title to every other running copy of the program.
  virtual void BroadcastToOthers(std::uint32_t id, const std::string& utf8Title) = 0;
  // Runs fn later on the main thread, in posting order. Any thread.
  virtual void PostToMain(std::function<void()> fn) = 0;
  // Runs fn once on the main thread after about delayMs. Main thread.
  virtual void RunLater(int delayMs, std::function<void()> fn) = 0;
};

}  // namespace vantrel
