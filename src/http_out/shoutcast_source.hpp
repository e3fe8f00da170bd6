#pragma once

#include <string>

#include "http_out/source_connection.hpp"

namespace vantrel {

// SHOUTcast output (stream methods 3 "aac" and 4 "aacp") speaking the legacy
// ICY source protocol: the password line on port + 1, an "OK" answer, then
// the ICY header block and the raw ADTS stream. Titles go to the configured
// port as "GET /admin.cgi?mode=updinfo" requests made by this object's own
// worker thread on short connections of their own.
//
// Threads: as SourceConnection.
class ShoutcastSource : public SourceConnection {
 public:
  ShoutcastSource(StopSignal& stopEvent, bool isAacp);
  // Takes isAacp from the stream method's row.
  ShoutcastSource(StopSignal& stopEvent, const StreamParams& params);

  // Connects to port + 1; port() keeps the configured port for title updates.
  int Connect(const std::string& server, int port, int sendBufferBytes) override;
  // Authenticate is the base version: password line, then an "OK" reply.
  using SourceConnection::SendStreamInfo;
  // Sends the ICY header block; 0 on success (the server's answer to it is
  // not read), -1 when the send fails. Description, sample rate and channel
  // count are not part of this protocol.
  int SendStreamInfo(const std::string& name, const std::string& description, const std::string& url, int kbps,
                     const std::string& genre, int isPublic, int sampleRate, int channels) override;
  // Hands the update request for a non-empty title to the worker thread and
  // returns at once.
  void SendTitle(const std::string& text) override;

  bool isAacp() const { return isAacp_; }

 protected:
  int ReadLoginReply() override { return ReadOkReply(); }
  int ReadStartReply() override { return 0; }

 private:
  bool isAacp_;
};

}  // namespace vantrel
