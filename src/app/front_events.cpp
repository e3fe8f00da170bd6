/*
 * Gives the window's texts for a session's events and routes each event to the FrontPanel. The
 * text helpers map stages, retry kinds, multicast addresses and player changes to fixed strings.
 * OnEvent visits the event variant and sends each kind to the status line with its colour, to the
 * scrolling switch, to the stream address or to the log. Error events show nothing here.
 */
#include "app/front_events.hpp"

#include <type_traits>

#include "app/front_panel.hpp"
#include "core/log.hpp"

namespace vantrel {

// A value outside the four listed stages falls through to an empty text.
std::string StageText(SessionStage stage) {
  switch (stage) {
    case SessionStage::kInitEncoder:
      return "Initializing encoder";
    case SessionStage::kConnecting:
      return "Connecting to remote server...";
    case SessionStage::kInitSound:
      return "Initializing sound device";
    case SessionStage::kEncoderFormat:
      return "Setting Encoder Format";
  }
  return "";
}

std::string RetryCause(RetryKind kind) {
  // Any kind other than kRtp is reported as an HTTP failure.
  return kind == RetryKind::kRtp ? "RTP over TCP connection failed." : "HTTP over TCP connection failed.";
}

std::string RetryText(RetryKind kind) { return "Retrying: " + RetryCause(kind); }

std::string MulticastAddressText(const MulticastEvent& event) {
  return "Multicast Address: " + event.group + ":" + std::to_string(event.port);
}

std::string PlayerChangeText(PlayerChange change) {
  switch (change) {
    case PlayerChange::kConnected:
      return "Player connected";
    case PlayerChange::kStarted:
      return "Player started";
    case PlayerChange::kPaused:
      return "Player paused";
    case PlayerChange::kLeft:
      return "Player left";
    case PlayerChange::kRefused:
      return "Player refused (wrong user name or password)";
    case PlayerChange::kFull:
      return "Player refused (server full)";
    case PlayerChange::kDropped:
      return "Player dropped";
  }
  return "Player";
}

std::string ServerStatusText(PlayerChange change) {
  // Only kFull gets the longer text; every other change reads "Server is ready".
  return change == PlayerChange::kFull ? "Server is ready (server full: a player was turned away)" : "Server is ready";
}

// The window: everything goes to its status line and address display.
void FrontPanel::OnEvent(const FrontEvent& event) {
  // if constexpr picks one branch for each variant type at compile time. The last branch's
  // static_assert stops compilation if the variant gains a type that no branch handles.
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StageEvent>) {
          ShowStatusLine(StageText(e.stage), TextColour::Status);
        } else if constexpr (std::is_same_v<E, OnAirEvent>) {
          // With a title line the text scrolls; "Connected" leaves scrolling as it was.
          if (e.titleLine) {
            ShowStatusLine(e.title, TextColour::Running);
            SetScrolling(true);
          } else {
            ShowStatusLine("Connected", TextColour::Running);
          }
        } else if constexpr (std::is_same_v<E, RetryEvent>) {
          ShowStatusLine(RetryText(e.kind), TextColour::Status);
        } else if constexpr (std::is_same_v<E, ServerReadyEvent>) {
          ShowStatusLine("Server is ready", TextColour::Running);
        } else if constexpr (std::is_same_v<E, MulticastEvent>) {
          SetStreamAddress(MulticastAddressText(e));
        } else if constexpr (std::is_same_v<E, PlayerEvent>) {
          // The window keeps no list of players: the log has them.
          LogInfo("session", PlayerChangeText(e.change) + ": " + e.peer);
          // The log always gets the player; the status line changes only while the internal server
          // is on air.
          if (e.serverOnAir) ShowStatusLine(ServerStatusText(e.change), TextColour::Running);
        } else if constexpr (std::is_same_v<E, TitleSentEvent>) {
          // The new title is set while scrolling is off, then scrolling is turned back on.
          SetScrolling(false);
          ShowStatusLine(e.title, TextColour::Running);
          SetScrolling(true);
        } else {
          static_assert(std::is_same_v<E, ErrorEvent>);
          // The message box comes from the controller once the window is idle.
        }
      },
      event);
}

}  // namespace vantrel
