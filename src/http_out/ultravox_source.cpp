/*
 * Streams an Ultravox 3 broadcast on one connection. The constructor writes the constant message
 * headers once into the two member buffers. Authenticate only stores the token and UID, which
 * OpenBroadcast then puts into the POST before waiting for the interim answer. WriteFrame and
 * SendTitle refill only the variable parts of those buffers for each chunk and title.
 */
#include "http_out/ultravox_source.hpp"

#include "core/log.hpp"
#include "core/result_codes.hpp"

namespace vantrel {

UltravoxSource::UltravoxSource(StopSignal& stopEvent) : SourceConnection(stopEvent) {
  SetLogName("ultravox");
  InitUltravoxAudioHeader(audioMessage_);
  InitUltravoxMetaHeader(metaMessage_);
}

int UltravoxSource::Connect(const std::string& server, int port, int sendBufferBytes) {
  return ConnectTo(server, port, sendBufferBytes, static_cast<std::uint16_t>(port));
}

int UltravoxSource::Authenticate(const std::string& password, const std::string& user) {
  token_ = password;
  uid_ = user;
  return kOk;
}

int UltravoxSource::OpenBroadcast(const std::string& mount, const std::string& /*url*/, int kbps) {
  const std::string request = BuildUltravoxPost(mount, serverHost(), uid_, token_, kbps);
  // A failed POST returns kFail without reading any reply.
  if (SendBytes(request.data(), static_cast<int>(request.size()), GetTimeouts().sendMs).failed()) return kFail;
  return ReadStartReply();
}

int UltravoxSource::OpenBroadcast(const StreamParams& params) {
  return OpenBroadcast(params.fileName, params.webUrl, params.bitrate / 1000);
}

IoResult UltravoxSource::WriteFrame(const std::uint8_t* data, int length) {
  if (!HasSocket()) return IoResult::Failed();
  const int size = FrameUltravoxAudio(data, length, audioMessage_);
  if (size < 0) return IoResult::Failed();
  // The size includes the 6-byte header and the trailing zero, so a 1000-byte chunk sends 1007
  // bytes.
  return SendBytes(audioMessage_.data(), size, GetTimeouts().sendMs, MoreFollows());
}

void UltravoxSource::SendTitle(const std::string& text) {
  if (!HasSocket()) return;
  const int size = BuildUltravoxTitleMessage(text, metaMessage_);
  if (size > 0) {
    SendBytes(metaMessage_.data(), size, GetTimeouts().sendMs);
  } else if (!text.empty()) {
    LogWarn(LogName(), "title of " + std::to_string(text.size()) + " bytes not sent: its metadata would exceed " +
                           std::to_string(kUltravoxMaxXml) + " bytes");
  }
}

}  // namespace vantrel
