#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/event.hpp"
#include "core/output_sink.hpp"
#include "core/unique_fd.hpp"
#include "rtp_out/rtp_packet.hpp"
#include "rtp_out/sdp_builder.hpp"

namespace vantrel {

// The output of the multicast method: RTP (MPEG4-GENERIC) and RTCP sender
// reports to a multicast group picked at random, described by the file
// "multicast.sdp". It only sends; there is no control protocol and no thread.
//
// Threads: the session thread makes every call. The session configures it in
// this order: Open, SetRates, WriteSdpFile, SetSamplesPerBuffer, then reads
// GroupAddress/port and ReportPeriod, then drives it as its output (Tick once
// and on every report timer expiry). Close sends a report and a goodbye;
// destruction removes the description file again.
class MulticastSender : public OutputSink {
 public:
  // The stop event is taken for symmetry with the other outputs; nothing
  // here waits. Throws RandomSourceError when no random bytes are available.
  explicit MulticastSender(StopSignal& stopEvent);
  ~MulticastSender() override;

  // Creates the RTP and RTCP sockets (multicast interface any, the TTL,
  // loopback off) and picks the group (the one given to UseGroup, if any).
  // 0, or -1 when a socket cannot be made.
  virtual int Open(int port, int ttl);
  // The group for the next Open instead of a random one: attempts that never
  // got a datagram out keep their group, so receivers and the retry reason
  // stay the same.
  void UseGroup(const in_addr& group) { chosenGroup_ = group; }
  const in_addr& Group() const { return group_; }
  // Whether datagrams to the group can leave this host at all (a route to
  // it): 0, or -1 with the reason in WriteFailure. Sends nothing.
  int CheckRoute();
  // The same with a given destination instead of a random group (tests send
  // to a loopback address this way).
  int OpenTo(int port, int ttl, const in_addr& group);
  void SetRates(std::uint32_t clockRate, std::uint32_t bitRate) {
    sender_.clockRate = clockRate;
    sender_.bitRate = bitRate;
  }
  // Writes the description of this stream (always MPEG4-GENERIC) to path,
  // replacing any older file, and removes it again at destruction. False when
  // the file could not be written; the stream runs without it.
  bool WriteSdpFile(const std::string& name, const std::string& description, std::uint32_t rate, int channels, int ttl,
                    const std::string& config, const std::filesystem::path& path = MulticastSdpPath());
  void SetSamplesPerBuffer(std::uint32_t n) { sender_.stream.SetTimestampIncrement(n); }
  // Dotted group address and the RTP port.
  std::string GroupAddress() const;
  int port() const { return port_; }
  // Report period in seconds: 5 or 6 for the offered bit rates.
  int ReportPeriod();
  const std::filesystem::path& sdpPath() const { return sdpPath_; }
  const std::string& lastError() const { return lastError_; }
  const RtpStreamState& stream() const { return sender_.stream; }

  // OutputSink
  // Sender report plus goodbye, then both sockets are closed.
  void Close() override;
  // One datagram per unit: Done(bytes sent) or Failed.
  IoResult WriteFrame(const std::uint8_t* data, int length) override;
  // "multicast send to G:P failed: <the system's reason>" after a failure.
  std::string WriteFailure() const override { return failure_; }
  // Datagrams the system took (sends that did not fail).
  std::uint32_t SentPackets() const { return sentPackets_; }
  void Tick() override;
  // Titles are not sent to a multicast group.
  void SendTitle(const std::string& /*text*/) override {}
  // Nothing to stop; the owner destroys the object.
  void Release() override {}

  // The group rule: first octet 224..239 from the first byte, then three
  // bytes; a fourth octet that gives a reserved address is drawn again.
  static in_addr PickGroupAddress(const std::function<std::uint8_t()>& randomByte);

 private:
  int OpenSockets(int ttl);
  std::size_t BuildReport(std::uint8_t* out);

  RtpSender sender_;  // the stream: header state, rates, report counters
  UniqueFd rtpSocket_;
  UniqueFd rtcpSocket_;
  in_addr group_{};
  int port_ = 0;
  sockaddr_in rtpDestination_{};
  sockaddr_in rtcpDestination_{};
  std::filesystem::path sdpPath_;
  std::string lastError_;
  std::string failure_;
  std::uint32_t sentPackets_ = 0;
  std::optional<in_addr> chosenGroup_;
  std::array<std::uint8_t, kRtpHeaderSize + kAuHeaderSize + kMaxAccessUnit> packet_{};
  std::array<std::uint8_t, kSenderReportSize + kGoodbyeSize> report_{};
};

}  // namespace vantrel
