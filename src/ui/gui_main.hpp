#pragma once

#include <string>

namespace vantrel {

struct CommandLine;
class CEncoderDialog;
class InstanceChannel;

// What another copy asks through the channel reaches the window: a handed-over
// settings file is loaded (refused while encoding), a raise request brings the
// window to the front and out of the tray.
void ConnectInstanceChannel(InstanceChannel& channel, CEncoderDialog& window);

// The desktop front end: takes one of the four instance slots (or hands
// `filePath` to the first running copy, or brings that copy to the front,
// and returns 0 without a window), then runs the main window until it
// closes. SIGINT and SIGTERM close the window the normal way, so the store
// is still written. Returns the event loop's exit code. Main thread.
// `onAir` (recording, dead-air alarm) is taken over the settings store's.
int RunGui(int argc, char** argv, const std::string& filePath, const CommandLine* onAir = nullptr);

}  // namespace vantrel
