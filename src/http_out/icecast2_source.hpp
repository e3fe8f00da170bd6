#pragma once

#include <string>

#include "http_out/source_connection.hpp"

namespace vantrel {

// Icecast2 output (stream method 5): a SOURCE request with Basic credentials
// for the user "source" and ice-* headers, an "OK" answer, then the raw ADTS
// stream. Titles go to "/admin/metadata" on short connections of their own,
// made by this object's worker thread.
//
// Threads: as SourceConnection.
class Icecast2Source : public SourceConnection {
 public:
  // mount: the mount point without its leading slash ("Filename").
  Icecast2Source(const std::string& mount, StopSignal& stopEvent);
  // Takes the mount from params.fileName.
  Icecast2Source(const StreamParams& params, StopSignal& stopEvent);

  int Connect(const std::string& server, int port, int sendBufferBytes) override;
  // Stores the password and the credentials for "source:" + password; no
  // I/O, always 0. The user argument is not used.
  int Authenticate(const std::string& password, const std::string& user) override;
  using SourceConnection::SendStreamInfo;
  // Sends the SOURCE request and reads the answer: 0 for a status line with
  // 200, -2 for anything else (wrong password, mount in use: the reason is
  // in FailureDetail()), -1 on I/O failure or stop.
  int SendStreamInfo(const std::string& name, const std::string& description, const std::string& url, int kbps,
                     const std::string& genre, int isPublic, int sampleRate, int channels) override;
  // Hands the update request for the title (also an empty one) to the
  // worker thread.
  void SendTitle(const std::string& text) override;

  const std::string& mount() const { return mount_; }
  const std::string& authorization() const { return authorization_; }

 protected:
  int ReadLoginReply() override { return 0; }
  int ReadStartReply() override { return ReadStatusReply(200); }

 private:
  std::string mount_;
  std::string authorization_;
};

}  // namespace vantrel
