/*
 * Speaks the ICY source protocol for SHOUTcast: the login goes to port + 1 and expects an OK, then
 * the header block is sent with no reply read, and titles travel as admin requests through the
 * base's worker thread.
 */
#include "http_out/shoutcast_source.hpp"

#include "core/result_codes.hpp"
#include "http_out/source_protocol.hpp"

namespace vantrel {

namespace {
bool IsAacpMethod(StreamMethod method) {
  // A method with no row counts as not aacp.
  const StreamMethodInfo* info = FindStreamMethod(method);
  return info != nullptr && info->aacpContentType;
}
}  // namespace

ShoutcastSource::ShoutcastSource(StopSignal& stopEvent, bool isAacp) : SourceConnection(stopEvent), isAacp_(isAacp) {
  SetLogName("shoutcast");
}

ShoutcastSource::ShoutcastSource(StopSignal& stopEvent, const StreamParams& params)
    : ShoutcastSource(stopEvent, IsAacpMethod(params.method)) {}

int ShoutcastSource::Connect(const std::string& server, int port, int sendBufferBytes) {
  // ConnectTo keeps port as given for title requests; only the stream socket uses port + 1, so
  // port 8000 connects on 8001.
  return ConnectTo(server, port, sendBufferBytes, static_cast<std::uint16_t>(port + 1));
}

int ShoutcastSource::SendStreamInfo(const std::string& name, const std::string& /*description*/, const std::string& url,
                                    int kbps, const std::string& genre, int isPublic, int /*sampleRate*/,
                                    int /*channels*/) {
  const std::string block = BuildIcyHeaderBlock(name, genre, url, kbps, isPublic, isAacp_);
  if (SendBytes(block.data(), static_cast<int>(block.size()), GetTimeouts().sendMs).failed()) return kFail;
  return ReadStartReply();
}

void ShoutcastSource::SendTitle(const std::string& text) {
  if (!text.empty()) PostTitleRequest(BuildShoutcastTitleRequest(password(), text));
}

}  // namespace vantrel
