#include "http_out/source_protocol.hpp"

#include <cstring>

#include "core/text_codec.hpp"

namespace vantrel {

std::string StripLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string BuildIcyHeaderBlock(std::string_view name, std::string_view genre, std::string_view url, int kbps,
                                int isPublic, bool isAacp) {
  const std::string shownName = name.empty() ? std::string("Untitled") : StripLineBreaks(name);
  std::string s;
  s += "icy-name:" + shownName + "\r\n";
  s += "icy-genre:" + StripLineBreaks(genre) + "\r\n";
  s += "icy-url:" + StripLineBreaks(url) + "\r\n";
  s += "icy-irc:#Shoutcast\r\n";
  s += "icy-icq:0\r\n";
  s += "icy-aim:N/A\r\n";
  s += "icy-pub:" + std::to_string(isPublic) + "\r\n";
  s += std::string("content-type:audio/") + (isAacp ? "aacp" : "aac") + "\r\n";
  // The prebuffer is sixteen seconds of stream.
  s += "icy-prebuffer:" + std::to_string((kbps * 1000 / 8) * 16) + "\r\n";
  s += "icy-br:" + std::to_string(kbps) + "\r\n\r\n";
  return s;
}

std::string BuildShoutcastTitleRequest(std::string_view password, std::string_view title) {
  // The password is encoded like the title: a raw "&" or "#" would cut the
  // query short.
  return "GET /admin.cgi?mode=updinfo&pass=" + UrlEncode(password) + "&song=" + UrlEncode(title) +
         " HTTP/1.0\r\nUser-Agent:VIDEVuzev Title Update(Mozilla)\r\n\r\n";
}

std::string BuildIcecastSourceRequest(std::string_view mount, std::string_view authorization, std::string_view name,
                                      std::string_view description, std::string_view genre, std::string_view url,
                                      int isPublic, int kbps, int sampleRate, int channels) {
  const std::string shownName = name.empty() ? std::string("Untitled") : StripLineBreaks(name);
  const std::string shownDescription = description.empty() ? std::string(" ") : StripLineBreaks(description);
  const std::string bitrate = std::to_string(kbps);
  std::string s;
  s += "SOURCE /" + StripLineBreaks(mount) + " HTTP/1.0\r\n";
  s += "Content-Type:audio/aac\r\n";
  s += "Authorization: Basic " + StripLineBreaks(authorization) + "\r\n";
  s += "ice-name: " + shownName + "\r\n";
  s += "ice-description: " + shownDescription + "\r\n";
  s += "ice-genre: " + StripLineBreaks(genre) + "\r\n";
  s += "ice-url: " + StripLineBreaks(url) + "\r\n";
  s += "ice-public: " + std::to_string(isPublic) + "\r\n";
  s += "ice-bitrate: " + bitrate + "\r\n";
  s += "ice-audio-info: ice-bitrate=" + bitrate + ";ice-samplerate=" + std::to_string(sampleRate) +
       ";ice-channels=" + std::to_string(channels) + "\r\n\r\n";
  return s;
}

std::string BuildIcecastTitleRequest(std::string_view mount, std::string_view authorization, std::string_view title) {
  return "GET /admin/metadata?mode=updinfo&mount=/" + StripLineBreaks(mount) + "&song=" + UrlEncode(title) +
         "&charset=UTF-8 HTTP/1.0\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nAuthorization: Basic " +
         StripLineBreaks(authorization) + "\r\n\r\n";
}

std::string BuildUltravoxPost(std::string_view mount, std::string_view host, std::string_view uid,
                              std::string_view token, int kbps) {
  const std::string bitrate = std::to_string(kbps * 1000);
  std::string s;
  s += "POST /" + StripLineBreaks(mount) + " HTTP/1.1\r\n";
  s += "Host: " + StripLineBreaks(host) + "\r\n";
  s += "User-Agent: Vantrel-PC Ultravox/3.0 Broadcaster 1.0\r\n";
  s += "Expect: 100-continue\r\n";
  s += "Ultravox-Content-Type: misc/ultravox\r\n";
  s += "Ultravox-Protocol: 3.0\r\n";
  s += "Ultravox-UID: " + StripLineBreaks(uid) + "\r\n";
  s += "Ultravox-Auth-Profile: 2\r\n";
  s += "Ultravox-Auth-Token: " + StripLineBreaks(token) + "\r\n";
  s += "Ultravox-Avg-Bitrate: " + bitrate + "\r\n";
  s += "Ultravox-Max-Bitrate: " + bitrate + "\r\n\r\n";
  return s;
}

namespace {
void PutLength(std::span<std::uint8_t> message, std::size_t length) {
  message[4] = static_cast<std::uint8_t>(length >> 8);
  message[5] = static_cast<std::uint8_t>(length & 0xFF);
}
}  // namespace

void InitUltravoxAudioHeader(std::span<std::uint8_t> message) {
  if (message.size() < kUltravoxHeaderSize) return;
  message[0] = 0x5A;
  message[1] = 0x02;
  message[2] = 0x80;
  message[3] = 0x03;
}

void InitUltravoxMetaHeader(std::span<std::uint8_t> message) {
  if (message.size() < kUltravoxHeaderSize + kUltravoxMetaHeaderSize) return;
  static constexpr std::uint8_t kConstant[] = {0x5A, 0x00, 0x39, 0x01, 0x00, 0x00, 0x05, 0x2C, 0x00, 0x01, 0x00, 0x01};
  std::memcpy(message.data(), kConstant, sizeof kConstant);
}

int FrameUltravoxAudio(const std::uint8_t* data, int length, std::span<std::uint8_t> message) {
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  const auto n = static_cast<std::size_t>(length);
  if (n > kUltravoxMaxAudio || kUltravoxHeaderSize + n + 1 > message.size()) return -1;
  if (n > 0) std::memcpy(message.data() + kUltravoxHeaderSize, data, n);
  PutLength(message, n);
  message[kUltravoxHeaderSize + n] = 0x00;
  return static_cast<int>(kUltravoxHeaderSize + n + 1);
}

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

void ReplyBlockReader::Clear() {
  std::memset(buffer_, 0, sizeof buffer_);
  held_ = 0;
  state_ = State::kMore;
}

ReplyBlockReader::State ReplyBlockReader::Add(char byte) {
  if (state_ != State::kMore) return state_;
  // One byte stays free so the text is always terminated.
  if (held_ >= kCapacity - 1) return state_ = State::kOverflow;
  buffer_[held_++] = byte;
  if (held_ >= 4 && std::memcmp(buffer_ + held_ - 4, "\r\n\r\n", 4) == 0) state_ = State::kComplete;
  return state_;
}

namespace {
bool ContainsToken(std::string_view block, std::string_view token) {
  const auto z = block.find('\0');
  if (z != std::string_view::npos) block = block.substr(0, z);
  return block.find(token) != std::string_view::npos;
}
}  // namespace

int JudgeOkReply(std::string_view block) {
  // The text ends after the first of the two final line ends.
  if (block.size() >= 4 && block.substr(block.size() - 4) == "\r\n\r\n") block.remove_suffix(2);
  return ContainsToken(block, "OK") ? 0 : -2;
}

int JudgeContinueReply(std::string_view block) { return ContainsToken(block, "100") ? 0 : -2; }

}  // namespace vantrel
