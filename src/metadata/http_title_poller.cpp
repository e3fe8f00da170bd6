/*
 * Start removes the scheme from the server text and runs PollLoop on its own SourceThread.
 * PollLoop waits periodMs_ on the stop event before each poll, so the first poll comes one period
 * after Start. Each poll is one bounded PollOnce exchange of the fixed status request; a stop
 * during the exchange ends the loop, an empty reply skips that cycle, and a parsed title goes to
 * the TitleSourceLink. Stop, and the destructor through it, joins the thread.
 */
#include "metadata/http_title_poller.hpp"

#include <string_view>

#include "core/event.hpp"
#include "core/exchange.hpp"
#include "core/log.hpp"
#include "metadata/title_parsers.hpp"
#include "metadata/title_source_link.hpp"

namespace vantrel {

namespace {

std::string WithoutHttpScheme(std::string text) {
  static constexpr std::string_view kScheme = "http://";
  for (auto at = text.find(kScheme); at != std::string::npos; at = text.find(kScheme)) text.erase(at, kScheme.size());
  return text;
}

}  // namespace

void HttpTitlePoller::Start(const std::string& server, std::uint16_t port) {
  // Joins any earlier loop first, so at most one poll thread runs.
  Stop();
  std::string host = WithoutHttpScheme(server);
  // The thread owns its copy of the host; PollLoop's reference points into this capture, which
  // lives as long as the thread's function object.
  thread_.Start([this, host = std::move(host), port] { PollLoop(host, port); });
}

void HttpTitlePoller::Stop() { thread_.Stop(); }

void HttpTitlePoller::PollLoop(const std::string& host, std::uint16_t port) {
  Event& stop = thread_.StopEvent();
  // Wait returns true once stop is set, which ends the loop between polls.
  while (!stop.Wait(periodMs_)) {
    bool stopped = false;
    const std::string response = PollOnce(host, port, stop, stopped);
    if (stopped) return;
    if (response.empty()) continue;
    if (auto title = ParseHttpStatusResponse(response)) link_.PostHttpTitle(*title);
  }
}

std::string HttpTitlePoller::PollOnce(const std::string& host, std::uint16_t port, Event& stop, bool& stopped) {
  ExchangeLimits limits;
  limits.connectMs = kStepLimitMs;
  limits.sendMs = kStepLimitMs;
  limits.replyMs = kStepLimitMs;
  // At most 1023 bytes (kResponseBytes less one) of the reply are taken.
  limits.replyBytes = kResponseBytes - 1;
  limits.untilClosed = false;  // the first piece of the answer is enough
  const ExchangeResult result = Exchange(host, port, HttpStatusRequest(), limits, &stop, nullptr);
  stopped = result.status == ExchangeStatus::kStopped;
  if (result.status == ExchangeStatus::kFailed) LogDebug("http title", host + ": " + result.error);
  // A failed or stopped exchange gives an empty string, which PollLoop skips.
  return result.status == ExchangeStatus::kDone ? result.reply : std::string();
}

}  // namespace vantrel
