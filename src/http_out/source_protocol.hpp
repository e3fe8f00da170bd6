#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

// The request texts and message framing of the three source protocols, as
// pure functions of bytes so they can be checked without a network. Every
// text that lands in a request line or header loses its CR and LF bytes, so
// a setting can never add a line of its own.

std::string StripLineBreaks(std::string_view text);
// A header value: line breaks removed, leading and trailing blanks dropped
// (so an empty or blank setting never sends a lone blank).
std::string HeaderValue(std::string_view text);

// SHOUTcast: the header block sent after the password line was accepted.
std::string BuildIcyHeaderBlock(std::string_view name, std::string_view genre, std::string_view url, int kbps,
                                int isPublic, bool isAacp);

// SHOUTcast title update, sent to the configured port on its own connection.
std::string BuildShoutcastTitleRequest(std::string_view password, std::string_view title);

// Icecast2: the SOURCE request. authorization is the base64 text of
// "source:" + password.
std::string BuildIcecastSourceRequest(std::string_view mount, std::string_view authorization, std::string_view name,
                                      std::string_view description, std::string_view genre, std::string_view url,
                                      int isPublic, int kbps, int sampleRate, int channels);

// Icecast2 title update (metadata administration request).
std::string BuildIcecastTitleRequest(std::string_view mount, std::string_view authorization, std::string_view title);

// Ultravox 3: the POST that opens the broadcast.
std::string BuildUltravoxPost(std::string_view mount, std::string_view host, std::string_view uid,
                              std::string_view token, int kbps);

// Ultravox message sizes: 6-byte header, payload, one trailing zero.
inline constexpr std::size_t kUltravoxHeaderSize = 6;
inline constexpr std::size_t kUltravoxMaxAudio = 8192;
inline constexpr std::size_t kUltravoxMetaHeaderSize = 6;
inline constexpr std::size_t kUltravoxMaxXml = 1024;
inline constexpr std::size_t kUltravoxAudioMessageSize = kUltravoxHeaderSize + kUltravoxMaxAudio + 1;
inline constexpr std::size_t kUltravoxMetaMessageSize =
    kUltravoxHeaderSize + kUltravoxMetaHeaderSize + kUltravoxMaxXml + 1;

// Writes the constant bytes of the two message kinds (done once per buffer).
void InitUltravoxAudioHeader(std::span<std::uint8_t> message);
void InitUltravoxMetaHeader(std::span<std::uint8_t> message);

// Fills payload, length field and trailing zero of an audio message whose
// constant header is already in place. Returns the message size
// (6 + length + 1), or -1 when the chunk does not fit.
int FrameUltravoxAudio(const std::uint8_t* data, int length, std::span<std::uint8_t> message);

// "<meta><song><artist>" + escaped title + "</artist></song></meta>".
std::string BuildUltravoxTitleXml(std::string_view title);

// Fills the metadata message (constant headers already in place) for the
// title. Returns the message size (6 + 6 + XML length + 1), or 0 when there is
// nothing to send: an empty title, or an XML text over 1024 bytes.
int BuildUltravoxTitleMessage(std::string_view title, std::span<std::uint8_t> message);

// Collects a server's reply header block one byte at a time, up to the empty
// line that ends it. The block must fit in kCapacity - 1 bytes; a longer one
// is reported as kOverflow and nothing is stored past the buffer.
class ReplyBlockReader {
 public:
  static constexpr int kCapacity = 500;
  enum class State { kMore, kComplete, kOverflow };

  void Clear();
  // Adds one byte. Once kComplete or kOverflow is returned, further bytes are
  // ignored until Clear().
  State Add(char byte);
  State state() const { return state_; }
  // The bytes held so far (the whole block once complete).
  std::string_view Text() const { return {buffer_, static_cast<std::size_t>(held_)}; }

 private:
  char buffer_[kCapacity] = {};
  int held_ = 0;
  State state_ = State::kMore;
};

// Judges a complete reply block by its first line only; anything after a
// zero byte does not count.
// 0 when the first line starts with "OK" (the SHOUTcast login answer; "OK2"
// and the lines after it pass), else -2.
int JudgeOkReply(std::string_view block);
// 0 when the first line is an HTTP status line ("HTTP/1.0 200 OK") with the
// given code, else -2.
int JudgeStatusReply(std::string_view block, int code);
// 0 for an interim "100 Continue" status line, else -2.
inline int JudgeContinueReply(std::string_view block) { return JudgeStatusReply(block, 100); }

// The first line of a reply, control bytes shown as "?", at most 200 bytes:
// for log lines.
std::string ReplyFirstLine(std::string_view block);
// The readable words of a short reply body: tags dropped, blanks folded, at
// most 200 bytes ("Mountpoint in use").
std::string ReplyBodyText(std::string_view body);

// A server's answer to a title update.
struct TitleAnswer {
  bool accepted = false;
  std::string text;  // the status line, with the server's message when it gave one
};
// Accepted: a 2xx status line whose body does not report a failure (the
// Icecast2 admin answer carries <return>0</return> and a <message> then).
TitleAnswer JudgeTitleAnswer(std::string_view answer);

// The mount ("Filename") as a URL path: every byte but the unreserved ones
// (A-Z a-z 0-9 - . _ ~) and "/" percent-encoded, so a mount with a blank or
// "&" reaches the server as one path.
std::string EncodeMountPath(std::string_view mount);

}  // namespace vantrel
