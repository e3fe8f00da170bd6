/*
 * Keeps one snapshot of the run behind a single mutex. Each setter locks, replaces its fields and
 * returns, and the two readers lock and render the whole snapshot at once, so a reader never sees
 * half of an update. StatusJson renders the snapshot as one compact JSON line, and MetricsText
 * renders it as Prometheus text with HELP and TYPE lines before each metric's samples. Byte counts
 * carry across sessions: Started folds the finished session's count into bytesBefore_, and both
 * readers report the sum.
 */
#include "app/status_board.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>

namespace vantrel {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string IsoTime(std::time_t t) {
  std::tm utc{};
  // An unset time (0), or one gmtime_r cannot convert, becomes the empty string, so "since" reads
  // "" until Streaming gives a start time.
  if (t == 0 || ::gmtime_r(&t, &utc) == nullptr) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string Number(double value) {
  char text[32];
  // One decimal place, so a level of -12.345 is written as -12.3.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

const char* StatusBoard::StateName(State state) {
  switch (state) {
    case State::kConnecting:
      return "connecting";
    case State::kStreaming:
      return "streaming";
    case State::kRetrying:
      return "retrying";
    case State::kIdle:
      break;
  }
  // kIdle and any value outside the enumerators both read "idle".
  return "idle";
}

void StatusBoard::Started(int method, const std::string& destination) {
  std::lock_guard lock(lock_);
  state_ = State::kConnecting;
  method_ = method;
  destination_ = destination;
  since_ = 0;
  // Folds the earlier session into the total before zeroing. For example, 1000 bytes from one
  // session and then BytesSent(250) in the next report 1250. BytesSent replaces this session's
  // count rather than adding to it.
  bytesBefore_ += bytesSent_;
  bytesSent_ = 0;
  // A new run starts with no recording error; the recording file name is kept.
  recordingError_.clear();
}

void StatusBoard::Streaming(std::time_t since) {
  std::lock_guard lock(lock_);
  state_ = State::kStreaming;
  since_ = since;
}

void StatusBoard::Retrying() {
  std::lock_guard lock(lock_);
  state_ = State::kRetrying;
  since_ = 0;
  ++reconnects_;
  // The count of retries only grows, across sessions. Players are dropped with the connection and
  // are counted again only when a new Player(peer, true) arrives.
  players_.clear();
}

void StatusBoard::RetryReason(const std::string& reason) {
  std::lock_guard lock(lock_);
  lastRetryReason_ = reason;
}

void StatusBoard::Idle() {
  std::lock_guard lock(lock_);
  state_ = State::kIdle;
  since_ = 0;
  silent_ = false;
  // Back to -100, the value the metrics help text gives for silence.
  levelDb_[0] = levelDb_[1] = -100;
  players_.clear();
}

void StatusBoard::Title(const std::string& title) {
  std::lock_guard lock(lock_);
  title_ = title;
}

void StatusBoard::Levels(float leftDb, float rightDb) {
  std::lock_guard lock(lock_);
  levelDb_[0] = leftDb;
  levelDb_[1] = rightDb;
}

void StatusBoard::Silence(bool silent) {
  std::lock_guard lock(lock_);
  silent_ = silent;
}

void StatusBoard::RecordingFile(const std::string& path) {
  std::lock_guard lock(lock_);
  recordingFile_ = path;
  recordingError_.clear();
}

void StatusBoard::RecordingFailed(const std::string& why) {
  std::lock_guard lock(lock_);
  recordingError_ = why;
}

void StatusBoard::BytesSent(std::uint64_t bytes) {
  std::lock_guard lock(lock_);
  bytesSent_ = bytes;
}

void StatusBoard::Player(const std::string& peer, bool playing) {
  std::lock_guard lock(lock_);
  // players_ is a set, so a peer reported as playing twice counts once, and erasing a peer that is
  // not in the set does nothing.
  if (playing)
    players_.insert(peer);
  else
    players_.erase(peer);
}

std::string StatusBoard::StatusJson() const {
  std::lock_guard lock(lock_);
  QJsonObject o;
  o["state"] = StateName(state_);
  o["method"] = method_;
  o["destination"] = Q(destination_);
  o["since"] = Q(IsoTime(since_));
  // JSON numbers are doubles, so the byte total is exact only up to 2^53.
  o["bytes_sent"] = static_cast<double>(bytesBefore_ + bytesSent_);
  o["reconnects"] = static_cast<double>(reconnects_);
  o["last_retry_reason"] = Q(lastRetryReason_);
  o["title"] = Q(title_);
  o["input_levels_dbfs"] = QJsonArray{levelDb_[0], levelDb_[1]};
  o["silence"] = silent_;
  QJsonObject recording;
  recording["file"] = Q(recordingFile_);
  recording["error"] = Q(recordingError_);
  o["recording"] = recording;
  QJsonArray players;
  for (const std::string& p : players_) players.push_back(Q(p));
  o["players"] = players;
  // Compact JSON plus a newline gives one line per response.
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

std::string StatusBoard::MetricsText() const {
  std::lock_guard lock(lock_);
  std::string t;
  // Appends the HELP and TYPE lines for name, then the already formatted sample lines.
  auto metric = [&t](const char* name, const char* type, const char* help, const std::string& samples) {
    t.append("# HELP ").append(name).append(" ").append(help).append("\n");
    t.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    t.append(samples);
  };
  const auto line = [](const std::string& name, const std::string& value) { return name + " " + value + "\n"; };
  metric("vantrel_connected", "gauge", "1 while the stream is on air.",
         line("vantrel_connected", state_ == State::kStreaming ? "1" : "0"));
  metric("vantrel_bytes_sent_total", "counter", "Bytes of encoded stream handed to the destination.",
         line("vantrel_bytes_sent_total", std::to_string(bytesBefore_ + bytesSent_)));
  metric("vantrel_reconnects_total", "counter", "Connection attempts that failed and were retried.",
         line("vantrel_reconnects_total", std::to_string(reconnects_)));
  // One metric with two samples, told apart by the channel label.
  metric("vantrel_input_level_dbfs", "gauge", "Input peak level per channel, dBFS (-100: silence).",
         line("vantrel_input_level_dbfs{channel=\"left\"}", Number(levelDb_[0])) +
             line("vantrel_input_level_dbfs{channel=\"right\"}", Number(levelDb_[1])));
  metric("vantrel_silence", "gauge", "1 while the dead-air alarm is raised.",
         line("vantrel_silence", silent_ ? "1" : "0"));
  metric("vantrel_players", "gauge", "Players of the internal RTSP server that are playing.",
         line("vantrel_players", std::to_string(players_.size())));
  return t;
}

}  // namespace vantrel
