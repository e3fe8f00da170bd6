#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>

#include "app/front_panel.hpp"

namespace vantrel {

// The headless front end: writes what a window would show as lines of text,
// each led by the time since start: every status in the window's words,
// "Connected" when the stream is on air, the titles as the status line shows
// them, each retry with its reason, the players of the internal server. A
// retry that repeats is told three times; after that one summary line a
// minute stands for all of them until something changes. Main thread.
class HeadlessPanel : public FrontPanel {
 public:
  // Lines go to out; a message also goes to errors (null: none).
  HeadlessPanel(std::ostream& out, std::ostream* errors);

  void ShowStatusLine(const std::string& text, TextColour colour) override;
  void OnEvent(const FrontEvent& event) override;
  bool ShowSilence(bool silent, int seconds) override;
  void NoteRecording(bool failed, const std::string& text) override;
  void SetScrolling(bool) override {}
  void ShowTime(const std::string&, TextColour) override {}
  void SetAudioMode(int bitrate, int codec, bool voice, int sampleRate, int channelMode) override;
  void SetServer(int method, bool latm) override;
  void SetStreamAddress(const std::string& text) override { address_ = text; }
  void SetMeters(int, int, int, int) override {}
  void ShowMessage(const std::string& text) override;
  void SetEncodingState(bool) override {}
  void SetTrayTip(const std::string&) override {}
  void SetTitleField(const std::string&) override {}
  void RebuildOptionsSheet(bool) override {}
  void HideOptionsSheet() override {}

  // Once a second: the summary of a repeating retry, once a minute.
  void Tick();
  void Line(const std::string& text);
  // What the window's server and audio displays show; the address follows
  // on a line of its own.
  std::string Summary() const { return server_ + ", " + audio_; }
  const std::string& Address() const { return address_; }

  std::function<void()> onMessage;
  std::function<void(const std::string&)> onLine;

 private:
  static constexpr std::chrono::seconds kSummaryEvery{60};
  static constexpr int kToldRepeats = 3;

  void Render(const StageEvent& e);
  void Render(const OnAirEvent& e);
  void Render(const RetryEvent& e);
  void Render(const ServerReadyEvent& e);
  void Render(const MulticastEvent& e);
  void Render(const PlayerEvent& e);
  void Render(const TitleSentEvent& e);
  void Render(const ErrorEvent& e);
  void EndRepeats();

  std::ostream& out_;
  std::ostream* errors_;
  std::chrono::steady_clock::time_point start_;
  std::string audio_, server_, address_;
  bool quiet_ = false;
  std::string repeatReason_;
  std::string summaryReason_;  // the reason without the retry text's lead-in
  int repeatCount_ = 0;
  std::time_t repeatSince_ = 0;
  std::chrono::steady_clock::time_point lastSummary_;
};

}  // namespace vantrel
