#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

// Tells the service manager how the headless encoder is doing, through
// sd_notify: READY=1 once the session runs, STATUS= with each status line,
// STOPPING=1 at the stop, and WATCHDOG=1 while the session thread keeps
// turning. Does nothing when the program was not started by a manager that
// listens (no NOTIFY_SOCKET).
//
// The watchdog measures the session thread, not the main thread: the host
// calls WatchdogTick() from a main-thread timer every WatchdogInterval(), and
// a ping goes out only while the session's last turn (heartbeat()) is younger
// than the watchdog period. A stuck session thread so stops the pings and the
// manager restarts the service. Main thread only.
class ServiceNotifier {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The session's last turn; nullopt when no session thread runs (nothing
  // that can be stuck).
  using Heartbeat = std::function<std::optional<TimePoint>()>;
  using Now = std::function<TimePoint()>;

  explicit ServiceNotifier(Heartbeat heartbeat, Now now = {});

  // A manager listens for our notices.
  bool Active() const { return active_; }
  void Ready();
  void Status(const std::string& line);
  void Stopping();

  // The manager's watchdog period (WATCHDOG_USEC); zero when it has none.
  std::chrono::microseconds WatchdogPeriod() const { return period_; }
  // How often to call WatchdogTick(): half the period, as the manager asks.
  std::chrono::milliseconds WatchdogInterval() const;
  // Sends WATCHDOG=1 when the session thread turned recently enough.
  // Returns true when it did.
  bool WatchdogTick();
  // How old the session's last turn may be for a ping: the period, but never
  // less than three turns of an idle session (a turn a second).
  std::chrono::microseconds StaleAfter() const;

 private:
  bool Send(const std::string& state);

  Heartbeat heartbeat_;
  Now now_;
  bool active_ = false;
  std::chrono::microseconds period_{0};
  bool warnedStale_ = false;
};

}  // namespace vantrel
