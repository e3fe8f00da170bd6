#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/unique_fd.hpp"
#include "rtp_out/listener_table.hpp"
#include "rtp_out/rtp_packet.hpp"

namespace vantrel {

// The internal server's way out for media: one RTP packet to every playing
// listener, over UDP from the track 1 RTP socket or interleaved on the
// player's own RTSP connection, and sender reports the same two ways. Every
// listener stands alone: a send that fails skips that listener only, and
// one whose address stays unreachable, or who stops reading over TCP, is
// dropped (its connection is closed by the server) with a log line. The
// stream itself never fails here.
//
// Threads: the session thread sends; the table is shared with the server.
class PlayerFanOut {
 public:
  // UDP sends in a row that may fail before a listener is dropped (about
  // two seconds of packets).
  static constexpr unsigned kDropAfterFailures = 50;

  // Four UDP sockets on any address in two adjacent pairs (even RTP port,
  // odd RTCP port), track 1 then track 2. 0, or -1 on any failure.
  int OpenMediaSockets();
  // Track 1 RTP, RTCP, track 2 RTP, RTCP.
  const std::array<std::uint16_t, 4>& Ports() const { return ports_; }
  int RtcpSocket() const { return sockets_[1].get(); }
  ListenerTable& Listeners() { return listeners_; }

  // packet is an RTP packet of size bytes with kInterleavedHeaderSize
  // writable bytes in front of it; payloadBytes counts for the listeners'
  // octet counters; after is where the stream stands after this packet.
  void SendPacket(std::uint8_t* packet, std::size_t size, std::uint32_t payloadBytes,
                  const ListenerTable::Position& after);
  // A sender report with each listener's own counters, to every listener
  // (paused ones too). report has room for the interleaved header in front.
  void SendReports(std::uint8_t* report, std::uint32_t ssrc, const WallClock& now, std::uint32_t clockRate,
                   std::uint32_t initialTimestamp);
  void CloseSockets();

 private:
  std::array<UniqueFd, 4> sockets_;
  std::array<std::uint16_t, 4> ports_{};
  ListenerTable listeners_;
};

}  // namespace vantrel
