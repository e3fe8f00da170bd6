/*
 * Speaks the Icecast2 source handshake: Authenticate only stores Basic credentials, SendStreamInfo
 * sends the SOURCE request built from them and reads a 200 status reply, and titles go through the
 * base's worker thread as separate admin requests.
 */
#include "http_out/icecast2_source.hpp"

#include "core/result_codes.hpp"
#include "core/text_codec.hpp"
#include "http_out/source_protocol.hpp"

namespace vantrel {

Icecast2Source::Icecast2Source(const std::string& mount, StopSignal& stopEvent)
    : SourceConnection(stopEvent), mount_(mount) {
  SetLogName("icecast2");
}

Icecast2Source::Icecast2Source(const StreamParams& params, StopSignal& stopEvent)
    : Icecast2Source(params.fileName, stopEvent) {}

int Icecast2Source::Connect(const std::string& server, int port, int sendBufferBytes) {
  // The stream goes to the configured port itself, not to port + 1.
  return ConnectTo(server, port, sendBufferBytes, static_cast<std::uint16_t>(port));
}

int Icecast2Source::Authenticate(const std::string& password, const std::string& /*user*/) {
  setPassword(password);
  // Base64Encode stops at a zero byte, so a password holding one is cut there in the credentials.
  authorization_ = Base64Encode("source:" + password);
  return kOk;
}

int Icecast2Source::SendStreamInfo(const std::string& name, const std::string& description, const std::string& url,
                                   int kbps, const std::string& genre, int isPublic, int sampleRate, int channels) {
  const std::string request = BuildIcecastSourceRequest(mount_, authorization_, name, description, genre, url, isPublic,
                                                        kbps, sampleRate, channels);
  if (SendBytes(request.data(), static_cast<int>(request.size()), GetTimeouts().sendMs).failed()) return kFail;
  return ReadStartReply();
}

void Icecast2Source::SendTitle(const std::string& text) {
  // Empty titles are posted too, unlike the SHOUTcast output.
  PostTitleRequest(BuildIcecastTitleRequest(mount_, authorization_, text));
}

}  // namespace vantrel
