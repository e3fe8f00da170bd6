/*
 * Parses the --status-listen text into a host and a port, and runs the cpp-httplib server that
 * answers /status and /metrics from a StatusBoard. Start binds on the calling thread, so a bind
 * failure is reported at once, and only then moves listen_after_bind onto a thread of its own.
 * Stop ends the server and joins that thread, and the destructor calls Stop.
 */
#include "app/status_server.hpp"

#include <httplib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/status_board.hpp"
#include "core/log.hpp"

namespace vantrel {

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
  ListenAddress where;
  std::string port = text;
  where.host = "127.0.0.1";
  // Bracket form: "[::1]:9100" gives host "::1" and port "9100"; a bracket with no "]:" is
  // refused.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string::npos) return std::nullopt;
    where.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    where.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (where.host.empty() || where.host.find(':') != std::string::npos) return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(port.c_str(), &end, 10);
  // The whole rest must be a number from 1 to 65535, so "9100x", "0" and "70000" are refused.
  if (port.empty() || errno != 0 || *end != '\0' || value < 1 || value > 65535 || where.host.empty())
    return std::nullopt;
  where.port = static_cast<int>(value);
  return where;
}

struct StatusServer::Impl {
  httplib::Server server;
};

StatusServer::StatusServer(const StatusBoard& board) : impl_(std::make_unique<Impl>()) {
  httplib::Server& s = impl_->server;
  // Small and bounded: a scraper needs one request at a time, quickly.
  s.set_read_timeout(5, 0);
  s.set_write_timeout(5, 0);
  s.set_keep_alive_max_count(10);
  s.set_payload_max_length(4096);
  // board is captured by reference, so it must outlive the server's threads.
  s.Get("/status", [&board](const httplib::Request&, httplib::Response& res) {
    res.set_content(board.StatusJson(), "application/json");
  });
  s.Get("/metrics", [&board](const httplib::Request&, httplib::Response& res) {
    res.set_content(board.MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
  });
}

StatusServer::~StatusServer() { Stop(); }

bool StatusServer::Start(const ListenAddress& where, std::string* why) {
  // Reset first so that a failed Start leaves Port() at 0.
  port_ = 0;
  if (!impl_->server.bind_to_port(where.host, where.port)) {
    if (why) *why = "cannot listen on " + where.host + ":" + std::to_string(where.port);
    return false;
  }
  port_ = where.port;
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  LogInfo("status", "serving /status and /metrics on " + where.host + ":" + std::to_string(where.port));
  return true;
}

void StatusServer::Stop() {
  // Returns at once when Start never ran or Stop already joined, so calling it twice does nothing.
  if (!thread_.joinable()) return;
  impl_->server.stop();
  thread_.join();
}

}  // namespace vantrel
