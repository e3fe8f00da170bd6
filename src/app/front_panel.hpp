#pragma once

#include <string>

#include "app/front_events.hpp"

namespace vantrel {

// Colour roles of the front-panel texts.
enum class TextColour { Idle, Status, Running, Live };

// What the main window's controller drives. The Qt window implements it with
// widgets; the headless front end with lines on stdout; tests with a recorder.
// All texts are UTF-8. Called on the main thread only.
class FrontPanel {
 public:
  virtual ~FrontPanel() = default;

  // Status line: show the text from the left edge in the given colour
  // (ShowStatus / ShowTitle / "Disconnected" in idle).
  virtual void ShowStatusLine(const std::string& text, TextColour colour) = 0;
  // Scrolling of the status line; on: upper-case and scroll from the right.
  virtual void SetScrolling(bool on) = 0;
  // Elapsed-time display.
  virtual void ShowTime(const std::string& text, TextColour colour) = 0;
  // Audio mode display (bitrate in bit/s, codec 1 = aacPlus / 2 = AAC,
  // voice flag, sample rate in Hz, channel mode 1/2/4).
  virtual void SetAudioMode(int bitrate, int codec, bool voice, int sampleRate, int channelMode) = 0;
  // Server display (stream method, LATM flag).
  virtual void SetServer(int method, bool latm) = 0;
  // Stream address display.
  virtual void SetStreamAddress(const std::string& text) = 0;
  // Level meters, dB values already truncated to integers.
  virtual void SetMeters(int leftLevel, int leftPeak, int rightLevel, int rightPeak) = 0;
  // A message box with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // Idle (false) or encoding (true): buttons, menu items, drops.
  virtual void SetEncodingState(bool encoding) = 0;
  virtual void SetTrayTip(const std::string& tip) = 0;
  // The title field of the Stream Description page follows published titles.
  virtual void SetTitleField(const std::string& title) = 0;
  // After every load of the live settings: rebuild the options sheet from
  // them (which derives the selection texts into the live settings) and,
  // except for the first load, show it.
  virtual void RebuildOptionsSheet(bool show) = 0;
  virtual void HideOptionsSheet() = 0;
  // A fact about the running session (front_events.hpp). The window's
  // rendering is the default: the status line and the address display in
  // the window's words. Front ends that report in words (headless) render
  // each kind themselves.
  virtual void OnEvent(const FrontEvent& event);
  // The dead-air alarm: the input has been silent for `seconds`, or its sound
  // is back. The window shows it in the status line (the controller sets the
  // tray tip); returns true when the status line was used, so the controller
  // brings the running text back afterwards.
  virtual bool ShowSilence(bool silent, int /*seconds*/) {
    ShowStatusLine(silent ? "Silence on input" : "Input audio back", TextColour::Status);
    return true;
  }
  // A recording file was started, or writing one failed (the stream goes on).
  virtual void NoteRecording(bool failed, const std::string& text) {
    if (failed) ShowStatusLine("Recording failed: " + text, TextColour::Status);
  }
};

}  // namespace vantrel
