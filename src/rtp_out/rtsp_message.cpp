/*
 * Cuts an RTSP byte stream into messages. Feed appends received bytes to buffer_. Each Next call
 * skips blank lines at start_, then either takes an interleaved frame whole, or finds the empty
 * line that closes a head, parses that head with ParseRtspHead and waits until the Content-Length
 * body is buffered too. start_ marks consumed bytes, which Feed compacts away before appending,
 * and headScanned_ keeps how far a pending head was searched between calls. Any broken rule goes
 * through Fail, after which the reader drops input and repeats the same error.
 */
#include "rtp_out/rtsp_message.hpp"

#include <cctype>

#include "core/text_codec.hpp"

namespace vantrel {

namespace {

constexpr std::size_t kInterleavedHead = 4;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Printable ASCII without space: control bytes, space, DEL and every byte above 126 fail a
  // method or header name.
  return u > 32 && u < 127;
}

// Splits the head into lines at LF, dropping a CR before it.
std::vector<std::string_view> HeadLines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Moves past the LF. A head without a final LF ends the loop at size + 1, and a trailing LF
    // adds no empty last line.
    pos = end + 1;
  }
  return lines;
}

bool ParseStartLine(std::string_view line, RtspMessage& m, std::string& error) {
  // Set before any check, so it holds the line even when parsing fails.
  m.startLine = std::string(line);
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 32 && c != '\t') {
      error = "control character in the start line";
      return false;
    }
  }
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) {
    error = "start line without its parts";
    return false;
  }
  if (StartsWithNoCase(line, "RTSP/")) {
    m.kind = RtspMessage::Kind::kResponse;
    m.version = std::string(line.substr(0, sp1));
    std::string_view rest = Trim(line.substr(sp1 + 1));
    int code = 0;
    std::size_t digits = 0;
    // At most three digits are read: "RTSP/1.0 200 OK" gives 200, "RTSP/1.0 2000" still gives 200,
    // and "RTSP/1.0 20" has two digits and leaves status 0. A response never fails once it has its
    // first space.
    while (digits < rest.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(rest[digits])))
      code = code * 10 + (rest[digits++] - '0');
    m.status = digits == 3 ? code : 0;
    return true;
  }
  m.kind = RtspMessage::Kind::kRequest;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) {
    error = "request line without a URI and a version";
    return false;
  }
  const std::string_view method = line.substr(0, sp1);
  for (const char c : method) {
    if (!IsTokenChar(c)) {
      error = "bad method name";
      return false;
    }
  }
  m.method = std::string(method);
  m.uri = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  m.version = std::string(Trim(line.substr(sp2 + 1)));
  // Anything after a further space fails here, e.g. "GET / RTSP/1.0 x".
  if (m.version.empty() || m.version.find(' ') != std::string::npos) {
    error = "bad protocol version";
    return false;
  }
  return true;
}

}  // namespace

const std::string* RtspMessage::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Equal lengths turn the prefix test into a whole-name match; the first field in received
    // order wins.
    if (key.size() == name.size() && StartsWithNoCase(key, name)) return &value;
  }
  return nullptr;
}

bool ParseRtspHead(std::string_view head, std::size_t maxHeaders, RtspMessage& m, std::string& error) {
  const std::vector<std::string_view> lines = HeadLines(head);
  if (lines.empty() || lines[0].empty()) {
    error = "empty message";
    return false;
  }
  if (!ParseStartLine(lines[0], m, error)) return false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) break;
    if (line.find('\0') != std::string_view::npos) {
      error = "NUL in a header";
      return false;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      // An old-style continuation of the previous field's value.
      if (m.headers.empty()) {
        error = "continuation line without a field";
        return false;
      }
      m.headers.back().second.append(" ").append(Trim(line));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      error = "header line without a name";
      return false;
    }
    const std::string_view name = Trim(line.substr(0, colon));
    for (const char c : name) {
      if (!IsTokenChar(c)) {
        error = "bad header name";
        return false;
      }
    }
    // Checked before adding, so exactly maxHeaders fields pass and the next one fails;
    // continuation lines add to a field and do not count.
    if (m.headers.size() == maxHeaders) {
      error = "too many header fields";
      return false;
    }
    m.headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

void RtspMessageReader::Feed(std::string_view bytes) {
  if (bad_) return;
  // Drop what was consumed before the buffer grows again.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 4096) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

RtspMessageReader::Result RtspMessageReader::Fail(std::string& error, std::string reason) {
  bad_ = true;
  badReason_ = std::move(reason);
  error = badReason_;
  buffer_.clear();
  start_ = 0;
  return Result::kBad;
}

RtspMessageReader::Result RtspMessageReader::Next(RtspMessage& message, std::string& error) {
  if (bad_) {
    error = badReason_;
    return Result::kBad;
  }
  // Empty lines between messages are allowed and skipped.
  while (start_ < buffer_.size() && (buffer_[start_] == '\r' || buffer_[start_] == '\n')) ++start_;
  const std::string_view data = std::string_view(buffer_).substr(start_);
  if (data.empty()) return Result::kNeedMore;

  if (data[0] == '$') {
    if (data.size() < kInterleavedHead) return Result::kNeedMore;
    // Bytes 2 and 3 are a big-endian length: 0x01 0x2C is 300, so the frame is complete at 304
    // buffered bytes.
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<std::uint8_t>(data[2])) << 8) | static_cast<std::uint8_t>(data[3]);
    if (data.size() < kInterleavedHead + length) return Result::kNeedMore;
    // Reset so no field of an earlier message stays in the caller's object.
    message = RtspMessage{};
    message.kind = RtspMessage::Kind::kInterleaved;
    message.channel = static_cast<std::uint8_t>(data[1]);
    message.body.assign(data.substr(kInterleavedHead, length));
    start_ += kInterleavedHead + length;
    return Result::kMessage;
  }

  // The head ends at the first empty line (LF LF, with or without CRs). Its
  // start line and headers may take headBytes, so with the empty line that
  // closes them it is at most headBytes + 4 bytes long.
  const std::size_t maxHead = limits_.headBytes + 4;
  std::size_t headEnd = std::string_view::npos;
  // Bytes arriving one at a time must not make every look scan the whole
  // head again: start where the last look stopped.
  const std::size_t from = headScanned_ > 2 ? headScanned_ - 2 : 0;
  for (std::size_t pos = data.find('\n', from); pos != std::string_view::npos && pos < maxHead;
       pos = data.find('\n', pos + 1)) {
    std::size_t next = pos + 1;
    if (next < data.size() && data[next] == '\r') ++next;
    // LF, an optional CR, then LF is the empty line. For "OPTIONS * RTSP/1.0\r\n\r\n", the LF at
    // 19 is followed by CR at 20 and LF at 21, so headEnd is 22.
    if (next < data.size() && data[next] == '\n') {
      headEnd = next + 1;
      break;
    }
  }
  // Judged by the bytes alone, never by how they were split: a head that
  // has not ended once maxHead bytes are here cannot end within the limit.
  if (headEnd == std::string_view::npos) {
    headScanned_ = data.size();
    if (data.size() >= maxHead)
      return Fail(error, "header longer than " + std::to_string(limits_.headBytes) + " bytes");
    return Result::kNeedMore;
  }
  // An LF found before maxHead can still close the head up to two bytes later, which is past the
  // limit.
  if (headEnd > maxHead) return Fail(error, "header longer than " + std::to_string(limits_.headBytes) + " bytes");

  headScanned_ = 0;
  RtspMessage parsed;
  std::string why;
  if (!ParseRtspHead(data.substr(0, headEnd), limits_.headerCount, parsed, why)) return Fail(error, why);
  std::size_t length = 0;
  if (const std::string* value = parsed.Header("Content-Length")) {
    // At most nine digits keeps the value under one billion, so the accumulation below cannot
    // overflow.
    if (value->empty() || value->size() > 9) return Fail(error, "bad Content-Length");
    for (const char c : *value) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return Fail(error, "bad Content-Length");
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length > limits_.bodyBytes)
      return Fail(error, "content longer than " + std::to_string(limits_.bodyBytes) + " bytes");
  }
  // Until the body is in, nothing is consumed and headScanned_ is 0, so each call scans and parses
  // the head again.
  if (data.size() < headEnd + length) return Result::kNeedMore;
  parsed.head.assign(data.substr(0, headEnd));
  parsed.body.assign(data.substr(headEnd, length));
  message = std::move(parsed);
  start_ += headEnd + length;
  return Result::kMessage;
}

}  // namespace vantrel
