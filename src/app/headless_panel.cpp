/*
 * Writes the controller's panel calls and session events as lines, each led by the time since
 * construction, and folds a repeating retry into summaries. Line is the one writer, and it also
 * feeds each text to onLine. Rendering a retry counts identical retry texts. The third one sets
 * quiet_, which mutes stage lines and Status-coloured lines while Tick prints a summary once a
 * minute. EndRepeats ends the quiet on an Idle status, on air, on server ready, on a message or on
 * a new retry text.
 */
#include "app/headless_panel.hpp"

#include <ostream>
#include <variant>

#include "app/display_texts.hpp"
#include "app/encoder_controller.hpp"

namespace vantrel {

HeadlessPanel::HeadlessPanel(std::ostream& out, std::ostream* errors)
    : out_(out), errors_(errors), start_(std::chrono::steady_clock::now()) {}

void HeadlessPanel::ShowStatusLine(const std::string& text, TextColour colour) {
  if (text.empty()) return;
  // Going idle ends any run of repeating retries, so the next failure is told in full again.
  if (colour == TextColour::Idle) EndRepeats();
  // The progress texts of an attempt that will fail like the last ones.
  if (colour == TextColour::Status && quiet_) return;
  Line(text);
}

void HeadlessPanel::OnEvent(const FrontEvent& event) {
  std::visit([this](const auto& e) { Render(e); }, event);
}

// Returns false because the status line was not used, so the controller has no running text to
// bring back.
bool HeadlessPanel::ShowSilence(bool silent, int seconds) {
  Line(silent ? "Silence on input for " + std::to_string(seconds) + " s" : std::string("Input audio back"));
  return false;
}

void HeadlessPanel::NoteRecording(bool failed, const std::string& text) {
  Line(failed ? "Recording failed: " + text + " (the stream goes on)" : "Recording to " + text);
}

void HeadlessPanel::SetAudioMode(int bitrate, int codec, bool voice, int sampleRate, int channelMode) {
  const AudioModeTexts t = MakeAudioModeTexts(bitrate, codec, voice, sampleRate, channelMode);
  audio_ = t.bitrate + ", " + t.codec + ", " + t.sampleRate + ", " + t.channelMode;
}

void HeadlessPanel::SetServer(int method, bool) { server_ = ServerTypeText(method); }

void HeadlessPanel::ShowMessage(const std::string& text) {
  EndRepeats();
  Line("error: " + text);
  if (errors_ != nullptr) *errors_ << "vantrel-pc: " << text << "\n";
  if (onMessage) onMessage();
}

void HeadlessPanel::Tick() {
  // Prints only while quiet, and at most once every kSummaryEvery since the last summary.
  // lastSummary_ is set when the third repeat is told, so the first summary comes a minute after
  // it.
  if (!quiet_ || std::chrono::steady_clock::now() - lastSummary_ < kSummaryEvery) return;
  lastSummary_ = std::chrono::steady_clock::now();
  char since[16] = "?";
  std::tm local{};
  // since stays "?" when the start of the run cannot be turned into local time.
  if (::localtime_r(&repeatSince_, &local) != nullptr) std::strftime(since, sizeof since, "%H:%M:%S", &local);
  Line("still retrying: " + summaryReason_ + ", " + std::to_string(repeatCount_) + " attempts since " + since);
}

void HeadlessPanel::Line(const std::string& text) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
  out_ << "[" << EncoderController::ElapsedText(elapsed) << "] " << text << std::endl;
  if (onLine) onLine(text);
}

void HeadlessPanel::Render(const StageEvent& e) {
  if (!quiet_) Line(StageText(e.stage));
}

void HeadlessPanel::Render(const OnAirEvent& e) {
  EndRepeats();
  Line("Connected");
  // The HTTP family's running line is the title, when there is one.
  if (e.titleLine && !e.title.empty()) Line(e.title);
}

// The lines an operator needs to send players to the internal server.
void HeadlessPanel::Render(const ServerReadyEvent& e) {
  EndRepeats();
  Line("Server is ready: " + e.localUrl);
  if (!e.lanUrl.empty()) Line("Players on other machines open " + e.lanUrl);
  Line("Listen with: ffplay -nodisp " + e.localUrl);
}

// The multicast group changes with every start: say where it is and where
// players find its description, when it could be written.
void HeadlessPanel::Render(const MulticastEvent& e) {
  Line(MulticastAddressText(e));
  if (!e.sdpPath.empty()) Line("Session description: " + e.sdpPath);
}

void HeadlessPanel::Render(const PlayerEvent& e) { Line(PlayerChangeText(e.change) + ": " + e.peer); }

void HeadlessPanel::Render(const TitleSentEvent& e) { Line(e.title); }

// Its text comes as the message once the stop is done.
void HeadlessPanel::Render(const ErrorEvent& /*e*/) {}

void HeadlessPanel::Render(const RetryEvent& e) {
  const std::string detail = e.reason.empty() ? std::string() : " (" + e.reason + ")";
  const std::string reason = RetryText(e.kind) + detail;
  summaryReason_ = RetryCause(e.kind) + detail;
  // The whole text, reason included, decides whether an attempt is a repeat: the same cause with
  // another peer message starts a new run with a count of 1.
  if (reason == repeatReason_) {
    ++repeatCount_;
  } else {
    EndRepeats();
    repeatReason_ = reason;
    repeatCount_ = 1;
    repeatSince_ = std::time(nullptr);
  }
  // With kToldRepeats at 3, attempts 1 to 3 are printed and the notice follows the third. From
  // attempt 4 on, an attempt only raises the count that the summary reports.
  if (repeatCount_ > kToldRepeats) return;
  Line(reason);
  if (repeatCount_ == kToldRepeats) {
    quiet_ = true;
    lastSummary_ = std::chrono::steady_clock::now();
    Line("The same retry keeps repeating; one summary line a minute from now on.");
  }
}

void HeadlessPanel::EndRepeats() {
  quiet_ = false;
  repeatReason_.clear();
  repeatCount_ = 0;
}

}  // namespace vantrel
