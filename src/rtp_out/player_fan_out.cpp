/*
 * Opens the internal server's media sockets as two even/odd UDP port pairs, then sends each RTP
 * packet and each RTCP sender report to every listener in the shared table. A listener gets its
 * data one of two ways: a sendto from the track 1 RTP or RTCP socket, or a queue on its RTSP link
 * after a '$' header is written into the bytes the caller reserved in front of the buffer. Each
 * listener keeps its own packet and octet counters, which the sender reports carry. UDP failures
 * are counted per listener, and a long enough streak drops only that listener.
 */
#include "rtp_out/player_fan_out.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/log.hpp"
#include "core/result_codes.hpp"

namespace vantrel {

namespace {

constexpr const char* kLog = "rtp";
constexpr int kPairTries = 1000;

// Binds a non-blocking UDP socket on every address at the wanted port (0 lets the system choose)
// and reads back the real port through getsockname. Any failing call gives an empty UniqueFd, and
// port is written only on success.
UniqueFd UdpSocketOn(std::uint16_t wanted, std::uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd) return fd;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(wanted);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
  socklen_t len = sizeof sa;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return UniqueFd();
  port = ntohs(sa.sin_port);
  return fd;
}

// An even port from the system and the odd one above it.
bool AdjacentPair(UniqueFd& rtp, UniqueFd& rtcp, std::uint16_t& rtpPort, std::uint16_t& rtcpPort) {
  // Example: the system offers 40001, which is odd, so that socket closes and the loop asks again.
  // It offers 40000, so 40001 is bound for RTCP; if another socket holds 40001, the loop tries a
  // fresh pair.
  for (int tries = 0; tries < kPairTries; ++tries) {
    UniqueFd first = UdpSocketOn(0, rtpPort);
    if (!first) return false;
    if ((rtpPort & 1) != 0 || rtpPort == 65535) continue;
    UniqueFd second = UdpSocketOn(static_cast<std::uint16_t>(rtpPort + 1), rtcpPort);
    if (!second) {
      if (errno == EADDRINUSE) continue;
      return false;
    }
    rtp = std::move(first);
    rtcp = std::move(second);
    return true;
  }
  // Running out of tries is reported like a port conflict, so callers see a meaningful errno.
  errno = EADDRINUSE;
  return false;
}

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

// Track 1's pair fills slots 0 and 1 and track 2's fills slots 2 and 3. On failure every slot is
// closed, including a pair that had already succeeded.
int PlayerFanOut::OpenMediaSockets() {
  if (!AdjacentPair(sockets_[0], sockets_[1], ports_[0], ports_[1]) ||
      !AdjacentPair(sockets_[2], sockets_[3], ports_[2], ports_[3])) {
    CloseSockets();
    return kFail;
  }
  return kOk;
}

void PlayerFanOut::CloseSockets() {
  for (auto& s : sockets_) s.reset();
}

void PlayerFanOut::SendPacket(std::uint8_t* packet, std::size_t size, std::uint32_t payloadBytes,
                              const ListenerTable::Position& after) {
  const int fd = sockets_[0].get();
  listeners_.FanOut(
      [&](ListenerRecord& listener) {
        // Skipped listeners keep their counters unchanged, so their reports count only what
        // actually left.
        if (listener.paused || listener.dropped) return;
        if (listener.interleaved) {
          if (!listener.link) return;
          // The header is rewritten for each listener because each has its own channel number.
          WriteInterleavedHeader(packet - kInterleavedHeaderSize, listener.rtpChannel, size);
          if (listener.link->Queue(packet - kInterleavedHeaderSize, size + kInterleavedHeaderSize)) {
            ++listener.packets;
            listener.octets += payloadBytes;
          } else {
            // The server closes its connection and says why.
            listener.dropped = true;
          }
          return;
        }
        const ssize_t sent =
            ::sendto(fd, packet, size, MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&listener.track1Rtp), sizeof listener.track1Rtp);
        // A short datagram counts as a failure, as EMSGSIZE. A full send ends the failure streak.
        if (sent == static_cast<ssize_t>(size)) {
          ++listener.packets;
          listener.octets += payloadBytes;
          listener.failures = 0;
          return;
        }
        const int err = sent < 0 ? errno : EMSGSIZE;
        // A full socket buffer is the machine's, not the player's: skip.
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) return;
        // Only the first failure of a streak is logged, to keep log lines down.
        if (++listener.failures == 1)
          LogInfo(kLog, "send to player " + AddressText(listener.track1Rtp) + " failed: " + ErrnoText(err));
        // Once dropped, the listener is skipped at the top of the lambda, so the warning appears
        // once.
        if (listener.failures >= kDropAfterFailures) {
          listener.dropped = true;
          const std::string why = "its address cannot be reached (" + ErrnoText(err) + ")";
          if (listener.link) listener.link->Fail(why);
          LogWarn(kLog, "player " + AddressText(listener.track1Rtp) + " dropped: " + why);
        }
      },
      after);
}

void PlayerFanOut::SendReports(std::uint8_t* report, std::uint32_t ssrc, const WallClock& now, std::uint32_t clockRate,
                               std::uint32_t initialTimestamp) {
  const int fd = sockets_[1].get();
  // Unlike SendPacket, this does not check paused, so paused listeners still get reports.
  listeners_.ForEach([&](ListenerRecord& listener) {
    if (listener.dropped) return;
    // The same buffer is rebuilt for each listener with that listener's own counters. Send results
    // are ignored and never touch the failure streak.
    BuildSenderReport(report, ssrc, now, clockRate, initialTimestamp, listener.packets, listener.octets);
    if (listener.interleaved) {
      if (!listener.link) return;
      WriteInterleavedHeader(report - kInterleavedHeaderSize, listener.rtcpChannel, kSenderReportSize);
      (void)listener.link->Queue(report - kInterleavedHeaderSize, kSenderReportSize + kInterleavedHeaderSize);
      return;
    }
    ::sendto(fd, report, kSenderReportSize, MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&listener.track1Rtcp), sizeof listener.track1Rtcp);
  });
}

}  // namespace vantrel
