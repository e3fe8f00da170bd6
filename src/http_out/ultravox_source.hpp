#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "http_out/source_connection.hpp"
#include "http_out/source_protocol.hpp"

namespace vantrel {

// Ultravox 3 broadcaster output (stream method 6): an HTTP/1.1 POST with
// Ultravox-* headers, a "100" interim answer, then one Ultravox message per
// encoded chunk and an XML metadata message per title, all on the one
// stream connection.
//
// Threads: every call comes from the session thread, titles included, so
// audio and metadata messages never interleave; the worker thread has no
// title work here. Both message buffers live in the object and are reused.
class UltravoxSource : public SourceConnection {
 public:
  explicit UltravoxSource(StopSignal& stopEvent);

  int Connect(const std::string& server, int port, int sendBufferBytes) override;
  // Keeps the password as the auth token and the user as the UID; no I/O,
  // always 0.
  int Authenticate(const std::string& password, const std::string& user) override;
  // Sends the POST for the mount ("Filename") and waits for the interim
  // answer: 0 for a status line with 100, -2 for anything else, -1 on I/O
  // failure or stop.
  // The second argument is not used.
  int OpenBroadcast(const std::string& mount, const std::string& url, int kbps);
  // OpenBroadcast with the values the session takes from its parameters.
  int OpenBroadcast(const StreamParams& params);
  using SourceConnection::SendStreamInfo;
  // Not used by this protocol: 0, no I/O.
  int SendStreamInfo(const std::string&, const std::string&, const std::string&, int, const std::string&, int, int,
                     int) override {
    return 0;
  }

  // One audio message per chunk: Done(6 + length + 1) on success (the
  // framing counted), Failed on failure, after Close, or for a chunk over
  // 8192 bytes (it would not fit the message), Stopped / Interrupted when cut
  // short by a stop or Release.
  IoResult WriteFrame(const std::uint8_t* data, int length) override;
  // Sends the title as a metadata message on the stream socket when its XML
  // is 1 to 1024 bytes; nothing for an empty or too long title (logged). A
  // failed send shows up at the next WriteFrame.
  void SendTitle(const std::string& text) override;

  const std::string& token() const { return token_; }
  const std::string& uid() const { return uid_; }

 protected:
  int ReadLoginReply() override { return 0; }
  int ReadStartReply() override { return ReadContinueReply(); }

 private:
  std::string token_;
  std::string uid_;
  std::array<std::uint8_t, kUltravoxAudioMessageSize> audioMessage_{};
  std::array<std::uint8_t, kUltravoxMetaMessageSize> metaMessage_{};
};

}  // namespace vantrel
