#pragma once

#include <string>
#include <variant>

namespace vantrel {

// What the controller tells the front ends about a running session, as facts
// with typed fields. The window and the headless front end each render them
// in their own way (FrontPanel::OnEvent); neither reads a display text back.
// The texts the window shows for them are made here (FrontEventTexts).

// Progress of an attempt, before the stream is on air.
enum class SessionStage { kInitEncoder, kConnecting, kInitSound, kEncoderFormat };
struct StageEvent {
  SessionStage stage;
};

// The stream is on air. The HTTP family shows its title (titleLine true,
// with the current title); the RTP methods that send show "Connected". The
// internal server says ServerReadyEvent instead.
struct OnAirEvent {
  bool titleLine = false;
  std::string title;
};

// An attempt failed; the session tries again. reason is the peer's or the
// system's words, empty when none was given.
enum class RetryKind { kHttp, kRtp };
struct RetryEvent {
  RetryKind kind = RetryKind::kHttp;
  std::string reason;
};

// The internal server is on air: the URL players on this computer open, the
// port it listens on, and the URL for players elsewhere (empty when this
// computer has no address but loopback).
struct ServerReadyEvent {
  std::string localUrl;
  int port = 0;
  std::string lanUrl;
};

// A multicast stream is on air on this group and port; sdpPath is where its
// session description was written (empty when it could not be).
struct MulticastEvent {
  std::string group;
  int port = 0;
  std::string sdpPath;
};

// A player of the internal server. serverOnAir: the server is streaming, so
// the window's status line speaks for it.
enum class PlayerChange { kConnected, kStarted, kPaused, kLeft, kRefused, kFull, kDropped };
struct PlayerEvent {
  PlayerChange change = PlayerChange::kConnected;
  std::string peer;  // "address:port"
  bool serverOnAir = false;
};

// The session took a new non-empty title (UTF-8).
struct TitleSentEvent {
  std::string title;
};

// An error ends the session; its message box follows once the window is idle.
struct ErrorEvent {
  int code = 0;
  std::string text;
};

using FrontEvent = std::variant<StageEvent, OnAirEvent, RetryEvent, ServerReadyEvent, MulticastEvent, PlayerEvent,
                                TitleSentEvent, ErrorEvent>;

// The display texts of the events, in one place.
std::string StageText(SessionStage stage);                // "Initializing encoder", ...
std::string RetryCause(RetryKind kind);                   // "HTTP over TCP connection failed."
std::string RetryText(RetryKind kind);                    // "Retrying: " and the cause
std::string MulticastAddressText(const MulticastEvent&);  // "Multicast Address: group:port"
std::string PlayerChangeText(PlayerChange change);        // "Player left", ...
// What the window's status line shows for a player notice of the serving
// internal server.
std::string ServerStatusText(PlayerChange change);

}  // namespace vantrel
