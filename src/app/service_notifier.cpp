/*
 * Speaks the systemd notify protocol. It is active only when NOTIFY_SOCKET is set, and it reads
 * the watchdog period once, at construction. Ready, Status and Stopping send single state lines.
 * WatchdogTick pings only while the heartbeat callback reports a recent turn of the session
 * thread. When the heartbeat goes stale it stops pinging and warns once per stale spell. The clock
 * can be injected through Now.
 */
#include "app/service_notifier.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"

namespace vantrel {

namespace {
// A floor on staleness: a watchdog period shorter than 3 s still allows 3 s between heartbeats.
constexpr std::chrono::seconds kMinStaleAfter{3};
}

ServiceNotifier::ServiceNotifier(Heartbeat heartbeat, Now now)
    : heartbeat_(std::move(heartbeat)),
      now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  active_ = socket != nullptr && socket[0] != '\0';
  std::uint64_t usec = 0;
  // Also checks WATCHDOG_PID, so a child we start never pings for us.
  if (active_ && sd_watchdog_enabled(0, &usec) > 0) period_ = std::chrono::microseconds(usec);
}

bool ServiceNotifier::Send(const std::string& state) {
  if (!active_) return false;
  const int rc = sd_notify(0, state.c_str());
  if (rc < 0) LogDebug("service", "sd_notify failed: " + std::string(std::strerror(-rc)));
  // sd_notify returns 0 when nothing was sent and a negative errno on failure; only a positive
  // result counts as delivered.
  return rc > 0;
}

void ServiceNotifier::Ready() { Send("READY=1"); }

void ServiceNotifier::Status(const std::string& line) {
  // One line per notice: the manager reads assignments line by line.
  std::string text = line;
  std::replace(text.begin(), text.end(), '\n', ' ');
  Send("STATUS=" + text);
}

void ServiceNotifier::Stopping() { Send("STOPPING=1"); }

std::chrono::milliseconds ServiceNotifier::WatchdogInterval() const {
  // Half the watchdog period, never below 1 ms: a 10 s period gives a ping every 5 s.
  return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(period_ / 2));
}

std::chrono::microseconds ServiceNotifier::StaleAfter() const {
  return std::max<std::chrono::microseconds>(period_, kMinStaleAfter);
}

bool ServiceNotifier::WatchdogTick() {
  if (!active_ || period_.count() == 0) return false;
  // With no heartbeat callback, or no heartbeat time yet, pinging goes on.
  const std::optional<TimePoint> last = heartbeat_ ? heartbeat_() : std::nullopt;
  if (last && now_() - *last > StaleAfter()) {
    if (!warnedStale_)
      LogWarn("service", "the session thread has not turned for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now_() - *last).count()) +
                             " s; no more watchdog pings");
    warnedStale_ = true;
    return false;
  }
  // Reset, so a later stall logs its warning again.
  warnedStale_ = false;
  return Send("WATCHDOG=1");
}

}  // namespace vantrel
