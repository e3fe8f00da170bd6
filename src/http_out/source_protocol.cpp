/*
 * Builds the text and binary messages that the SHOUTcast, Icecast2 and Ultravox sources send, and
 * judges the servers' replies. Every operator-supplied value passes through StripLineBreaks or
 * HeaderValue before it lands in a header line, and mount names are percent-encoded, so no value
 * can add lines to a request. Ultravox messages are filled into a caller's buffer whose fixed
 * header bytes the Init functions set first. ReplyBlockReader collects a reply up to its blank
 * line, and the Judge functions read only the first line and, for title answers, the body.
 */
#include "http_out/source_protocol.hpp"

#include <cstring>

#include "core/text_codec.hpp"

namespace vantrel {

// Removes every CR and LF wherever it stands, so a value cannot end its header line and start
// another; other bytes pass unchanged.
std::string StripLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// After the line breaks go, blanks and tabs are trimmed from both ends: "  Rock \r\n" gives
// "Rock", and an all-blank value gives an empty string.
std::string HeaderValue(std::string_view text) {
  std::string out = StripLineBreaks(text);
  const auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

// The block ends with an empty line, so it closes the request header.
std::string BuildIcyHeaderBlock(std::string_view name, std::string_view genre, std::string_view url, int kbps,
                                int isPublic, bool isAacp) {
  // A name that is empty after trimming is sent as "Untitled"; the other fields may go out empty.
  const std::string shownName = HeaderValue(name).empty() ? std::string("Untitled") : HeaderValue(name);
  std::string s;
  s += "icy-name:" + shownName + "\r\n";
  s += "icy-genre:" + HeaderValue(genre) + "\r\n";
  s += "icy-url:" + HeaderValue(url) + "\r\n";
  s += "icy-irc:#Shoutcast\r\n";
  s += "icy-icq:0\r\n";
  s += "icy-aim:N/A\r\n";
  s += "icy-pub:" + std::to_string(isPublic) + "\r\n";
  s += std::string("content-type:audio/") + (isAacp ? "aacp" : "aac") + "\r\n";
  // The prebuffer is sixteen seconds of stream.
  s += "icy-prebuffer:" + std::to_string((kbps * 1000 / 8) * 16) + "\r\n";
  // The second CRLF here is the blank line that ends the header block.
  s += "icy-br:" + std::to_string(kbps) + "\r\n\r\n";
  return s;
}

std::string BuildShoutcastTitleRequest(std::string_view password, std::string_view title) {
  // The password is encoded like the title: a raw "&" or "#" would cut the
  // query short.
  return "GET /admin.cgi?mode=updinfo&pass=" + UrlEncode(password) + "&song=" + UrlEncode(title) +
         " HTTP/1.0\r\nUser-Agent:VIDEVuzev Title Update(Mozilla)\r\n\r\n";
}

// Builds the SOURCE request; with kbps 128, ice-bitrate and the ice-bitrate item of ice-audio-info
// both read "128".
std::string BuildIcecastSourceRequest(std::string_view mount, std::string_view authorization, std::string_view name,
                                      std::string_view description, std::string_view genre, std::string_view url,
                                      int isPublic, int kbps, int sampleRate, int channels) {
  const std::string shownName = HeaderValue(name).empty() ? std::string("Untitled") : HeaderValue(name);
  const std::string bitrate = std::to_string(kbps);
  // An empty value goes out as nothing after the colon, never as a blank.
  auto field = [](std::string_view header, const std::string& value) {
    return std::string(header) + (value.empty() ? "" : " " + value) + "\r\n";
  };
  std::string s;
  s += "SOURCE /" + EncodeMountPath(StripLineBreaks(mount)) + " HTTP/1.0\r\n";
  s += "Content-Type:audio/aac\r\n";
  // The credential loses only its line breaks and is not trimmed.
  s += "Authorization: Basic " + StripLineBreaks(authorization) + "\r\n";
  s += field("ice-name:", shownName);
  s += field("ice-description:", HeaderValue(description));
  s += field("ice-genre:", HeaderValue(genre));
  s += field("ice-url:", HeaderValue(url));
  s += "ice-public: " + std::to_string(isPublic) + "\r\n";
  s += "ice-bitrate: " + bitrate + "\r\n";
  s += "ice-audio-info: ice-bitrate=" + bitrate + ";ice-samplerate=" + std::to_string(sampleRate) +
       ";ice-channels=" + std::to_string(channels) + "\r\n\r\n";
  return s;
}

std::string BuildIcecastTitleRequest(std::string_view mount, std::string_view authorization, std::string_view title) {
  return "GET /admin/metadata?mode=updinfo&mount=/" + EncodeMountPath(StripLineBreaks(mount)) +
         "&song=" + UrlEncode(title) +
         "&charset=UTF-8 HTTP/1.0\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nAuthorization: Basic " +
         StripLineBreaks(authorization) + "\r\n\r\n";
}

// Unlike the Icecast2 builders, the bitrate fields are in bit/s: kbps 128 gives "128000".
std::string BuildUltravoxPost(std::string_view mount, std::string_view host, std::string_view uid,
                              std::string_view token, int kbps) {
  const std::string bitrate = std::to_string(kbps * 1000);
  std::string s;
  s += "POST /" + EncodeMountPath(StripLineBreaks(mount)) + " HTTP/1.1\r\n";
  // An IPv6 literal goes in brackets, as in any URL authority.
  const std::string hostText = HeaderValue(host);
  // Any colon marks a literal: "::1" becomes "[::1]", while "example.org" stays bare.
  s += "Host: " + (hostText.find(':') != std::string::npos ? "[" + hostText + "]" : hostText) + "\r\n";
  s += "User-Agent: Vantrel-PC Ultravox/3.0 Broadcaster 1.0\r\n";
  s += "Expect: 100-continue\r\n";
  s += "Ultravox-Content-Type: misc/ultravox\r\n";
  s += "Ultravox-Protocol: 3.0\r\n";
  // Credentials keep their blanks; an empty one sends nothing after the colon.
  auto credential = [](std::string_view header, std::string_view value) {
    const std::string v = StripLineBreaks(value);
    return std::string(header) + (v.empty() ? "" : " " + v) + "\r\n";
  };
  s += credential("Ultravox-UID:", uid);
  s += "Ultravox-Auth-Profile: 2\r\n";
  s += credential("Ultravox-Auth-Token:", token);
  s += "Ultravox-Avg-Bitrate: " + bitrate + "\r\n";
  s += "Ultravox-Max-Bitrate: " + bitrate + "\r\n\r\n";
  return s;
}

namespace {
// Writes the length big-endian into bytes 4 and 5: 300 gives 0x01 then 0x2C.
void PutLength(std::span<std::uint8_t> message, std::size_t length) {
  message[4] = static_cast<std::uint8_t>(length >> 8);
  message[5] = static_cast<std::uint8_t>(length & 0xFF);
}
}  // namespace

// A span shorter than the header is left untouched; FrameUltravoxAudio relies on these four bytes
// being set beforehand, since it writes only the payload, the length and the closing zero.
void InitUltravoxAudioHeader(std::span<std::uint8_t> message) {
  if (message.size() < kUltravoxHeaderSize) return;
  message[0] = 0x5A;
  message[1] = 0x02;
  message[2] = 0x80;
  message[3] = 0x03;
}

// Sets the fixed header bytes once per buffer; BuildUltravoxTitleMessage later fills in only the
// length, the XML and the closing zero, so this must run on the same buffer first.
void InitUltravoxMetaHeader(std::span<std::uint8_t> message) {
  if (message.size() < kUltravoxHeaderSize + kUltravoxMetaHeaderSize) return;
  static constexpr std::uint8_t kConstant[] = {0x5A, 0x00, 0x39, 0x01, 0x00, 0x00, 0x05, 0x2C, 0x00, 0x01, 0x00, 0x01};
  std::memcpy(message.data(), kConstant, sizeof kConstant);
}

// Returns -1 for a negative length, a null pointer with a positive length, a payload above
// kUltravoxMaxAudio or a buffer without room for header, payload and the trailing zero byte; a
// zero length is allowed and gives a header-only message.
int FrameUltravoxAudio(const std::uint8_t* data, int length, std::span<std::uint8_t> message) {
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  const auto n = static_cast<std::size_t>(length);
  if (n > kUltravoxMaxAudio || kUltravoxHeaderSize + n + 1 > message.size()) return -1;
  if (n > 0) std::memcpy(message.data() + kUltravoxHeaderSize, data, n);
  PutLength(message, n);
  message[kUltravoxHeaderSize + n] = 0x00;
  return static_cast<int>(kUltravoxHeaderSize + n + 1);
}

// The title goes into the artist element with the five XML special characters escaped: "A&B"
// becomes "A&amp;B".
std::string BuildUltravoxTitleXml(std::string_view title) {
  std::string xml = "<meta><song><artist>";
  for (char c : title) {
    switch (c) {
      case '&':
        xml += "&amp;";
        break;
      case '<':
        xml += "&lt;";
        break;
      case '>':
        xml += "&gt;";
        break;
      case '"':
        xml += "&quot;";
        break;
      case '\'':
        xml += "&apos;";
        break;
      default:
        xml.push_back(c);
    }
  }
  xml += "</artist></song></meta>";
  return xml;
}

// Returns 0, meaning nothing to send, for an empty title, XML above kUltravoxMaxXml or a buffer
// that is too small; the length field counts the meta header plus the XML but neither the header
// nor the closing zero.
int BuildUltravoxTitleMessage(std::string_view title, std::span<std::uint8_t> message) {
  if (title.empty()) return 0;
  const std::string xml = BuildUltravoxTitleXml(title);
  const std::size_t payload = kUltravoxMetaHeaderSize + xml.size();
  const std::size_t total = kUltravoxHeaderSize + payload + 1;
  if (xml.size() > kUltravoxMaxXml || total > message.size()) return 0;
  PutLength(message, payload);
  std::memcpy(message.data() + kUltravoxHeaderSize + kUltravoxMetaHeaderSize, xml.data(), xml.size());
  message[total - 1] = 0x00;
  return static_cast<int>(total);
}

// Zero-filling the whole buffer matters: FirstLineOf stops at the first zero, so leftovers of an
// earlier, longer reply cannot show through; call this before each new reply.
void ReplyBlockReader::Clear() {
  std::memset(buffer_, 0, sizeof buffer_);
  held_ = 0;
  state_ = State::kMore;
}

// Once the block is complete or has overflowed, further bytes are not stored and the same state is
// returned again.
ReplyBlockReader::State ReplyBlockReader::Add(char byte) {
  if (state_ != State::kMore) return state_;
  // One byte stays free so the text is always terminated.
  if (held_ >= kCapacity - 1) return state_ = State::kOverflow;
  buffer_[held_++] = byte;
  // Complete as soon as the last four bytes held are CR LF CR LF, the blank line that ends the
  // header block.
  if (held_ >= 4 && std::memcmp(buffer_ + held_ - 4, "\r\n\r\n", 4) == 0) state_ = State::kComplete;
  return state_;
}

namespace {
// Cut at the first zero byte first, then at the first CR or LF, so a lone LF also ends the line.
std::string_view FirstLineOf(std::string_view block) {
  const auto z = block.find('\0');
  if (z != std::string_view::npos) block = block.substr(0, z);
  const auto end = block.find_first_of("\r\n");
  return end == std::string_view::npos ? block : block.substr(0, end);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/" digit(s) "." digit(s) SP three-digit code; -1 when not a status line.
int StatusCode(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return -1;
  std::size_t i = 5;
  if (i >= line.size() || !IsDigit(line[i])) return -1;
  while (i < line.size() && IsDigit(line[i])) ++i;
  if (i >= line.size() || line[i] != '.') return -1;
  ++i;
  if (i >= line.size() || !IsDigit(line[i])) return -1;
  while (i < line.size() && IsDigit(line[i])) ++i;
  if (i >= line.size() || line[i] != ' ') return -1;
  ++i;
  if (i + 3 > line.size() || !IsDigit(line[i]) || !IsDigit(line[i + 1]) || !IsDigit(line[i + 2])) return -1;
  if (i + 3 < line.size() && line[i + 3] != ' ') return -1;
  return (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
}

// Control characters and DEL become '?', bytes from 0x80 up are kept, and at most limit characters
// are returned.
std::string Printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
  return out;
}

// The text between <tag> and </tag>, empty when absent.
std::string_view Element(std::string_view text, std::string_view tag) {
  std::string open(1, '<');
  open.append(tag).push_back('>');
  std::string close("</");
  close.append(tag).push_back('>');
  const auto a = text.find(open);
  if (a == std::string_view::npos) return {};
  const auto b = text.find(close, a + open.size());
  if (b == std::string_view::npos) return {};
  return text.substr(a + open.size(), b - a - open.size());
}
}  // namespace

// Case-sensitive: "OK2" passes, "ok" gives -2.
int JudgeOkReply(std::string_view block) { return FirstLineOf(block).substr(0, 2) == "OK" ? 0 : -2; }

int JudgeStatusReply(std::string_view block, int code) { return StatusCode(FirstLineOf(block)) == code ? 0 : -2; }

std::string ReplyFirstLine(std::string_view block) { return Printable(FirstLineOf(block), 200); }

// Drops tags and turns each tag or run of blanks and control characters into one space between
// words, never a leading or trailing one: "<b>Not</b>  found" gives "Not found". It stops at a
// zero byte or once 200 characters or more are out.
std::string ReplyBodyText(std::string_view body) {
  std::string out;
  bool inTag = false;
  bool blank = false;
  for (char c : body) {
    if (c == '\0') break;
    if (c == '<') {
      inTag = true;
      blank = true;
      continue;
    }
    if (c == '>') {
      inTag = false;
      continue;
    }
    if (inTag) continue;
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
    if (out.size() >= 200) break;
  }
  return out;
}

// The body is what follows the first blank line; without one there is no body. The server's
// <message>, if any, is added in brackets to the status line.
TitleAnswer JudgeTitleAnswer(std::string_view answer) {
  TitleAnswer verdict;
  const std::string_view line = FirstLineOf(answer);
  verdict.text = Printable(line, 200);
  const int code = StatusCode(line);
  const auto blockEnd = answer.find("\r\n\r\n");
  const std::string_view body = blockEnd == std::string_view::npos ? std::string_view{} : answer.substr(blockEnd + 4);
  const std::string message = ReplyBodyText(Element(body, "message"));
  if (!message.empty()) verdict.text += " (" + message + ")";
  // Accepted means a 2xx code and a <return> that is not exactly "0"; a 200 answer with no
  // <return> element counts as accepted.
  verdict.accepted = code >= 200 && code <= 299 && Element(body, "return") != "0";
  return verdict;
}

// Letters, digits, "-._~" and "/" stay as they are, and every other byte becomes %XX in upper-case
// hex: "live stream" gives "live%20stream". A zero byte ends the name.
std::string EncodeMountPath(std::string_view mount) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : mount) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0) break;
    const bool keep = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '-' ||
                      u == '.' || u == '_' || u == '~' || u == '/';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace vantrel
