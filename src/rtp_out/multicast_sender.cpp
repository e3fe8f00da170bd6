/*
 * Sends one RTP stream and its RTCP sender reports to a multicast group over two non-blocking UDP
 * sockets. Open or OpenTo makes the sockets and fixes the group and the ports (RTP on the given
 * port, RTCP on the next). WriteFrame wraps each unit in a packet and sends it, while Tick and
 * Close send reports built from the same shared stream state. The description file is written by
 * WriteSdpFile and removed at destruction only when that write succeeded.
 */
#include "rtp_out/multicast_sender.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "core/log.hpp"
#include "core/random_source.hpp"
#include "core/result_codes.hpp"

namespace vantrel {

namespace {
constexpr const char* kLog = "multicast";

// Each call makes its own RandomSource and takes a single byte from it.
std::uint8_t RandomByte() {
  RandomSource random;
  std::uint8_t b = 0;
  random.fill(&b, 1);
  return b;
}

// Takes the address in host order; these are the only addresses never picked as a group.
bool Reserved(std::uint32_t hostOrder) {
  switch (hostOrder) {
    case 0xE0000000u:  // 224.0.0.0
    case 0xE0000001u:  // 224.0.0.1 all hosts
    case 0xE0000002u:  // 224.0.0.2 all routers
    case 0xE0000009u:  // 224.0.0.9 RIP
    case 0xE0000101u:  // 224.0.1.1 NTP
    case 0xE0000118u:  // 224.0.1.24
      return true;
    default:
      return false;
  }
}
}  // namespace

// The stop event is not used; the stream state starts from random values.
MulticastSender::MulticastSender(StopSignal& /*stopEvent*/) : sender_(RtpStreamState::Random()) {}

MulticastSender::~MulticastSender() {
  // sdpPath_ is set only after a successful write, so a file this object did not write is left
  // alone.
  if (!sdpPath_.empty()) {
    std::error_code ec;
    std::filesystem::remove(sdpPath_, ec);
  }
}

in_addr MulticastSender::PickGroupAddress(const std::function<std::uint8_t()>& randomByte) {
  // The first byte is reduced modulo 16 and added to 224, which keeps the first octet in 224..239:
  // a byte of 19 gives 19 % 16 = 3, so 227.
  std::uint32_t a = (224u + randomByte() % 16u) << 24;
  a |= static_cast<std::uint32_t>(randomByte()) << 16;
  a |= static_cast<std::uint32_t>(randomByte()) << 8;
  std::uint32_t address = a | randomByte();
  while (Reserved(address)) address = a | randomByte();
  in_addr out{};
  out.s_addr = htonl(address);
  return out;
}

int MulticastSender::OpenSockets(int ttl) {
  rtpSocket_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  rtcpSocket_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  // If either socket fails, both are closed, so there is never a half-open pair.
  if (!rtpSocket_ || !rtcpSocket_) {
    lastError_ = "ERROR: socket\n";
    LogWarn(kLog, "cannot create a UDP socket: " + ErrnoText(errno));
    rtpSocket_.reset();
    rtcpSocket_.reset();
    return kFail;
  }
  for (const UniqueFd* fd : {&rtpSocket_, &rtcpSocket_}) {
    // The results of these settings are not checked on purpose: with the
    // defaults the datagrams still go out.
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    ::setsockopt(fd->get(), IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any);
    const int ttlValue = ttl;
    ::setsockopt(fd->get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttlValue, sizeof ttlValue);
    const int loop = 0;
    ::setsockopt(fd->get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  }
  return kOk;
}

int MulticastSender::Open(int port, int ttl) {
  if (OpenSockets(ttl) != kOk) return kFail;
  // A group set by UseGroup is used again; otherwise a new random one is picked on each Open.
  return OpenTo(port, ttl, chosenGroup_ ? *chosenGroup_ : PickGroupAddress(RandomByte));
}

int MulticastSender::CheckRoute() {
  // A connect of a spare UDP socket looks the route up as a send would,
  // without putting anything on the wire.
  UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  // A probe socket that cannot be made does not count as a missing route.
  if (!probe) return kOk;  // the sends will tell
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  ::setsockopt(probe.get(), IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any);
  // Connect on a UDP socket only sets its default destination; an unreachable network shows up
  // here as an error.
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&rtpDestination_), sizeof rtpDestination_) == 0)
    return kOk;
  const int err = errno;
  failure_ = "multicast send to " + GroupAddress() + ":" + std::to_string(port_) + " failed: " + ErrnoText(err);
  return kFail;
}

int MulticastSender::OpenTo(int port, int ttl, const in_addr& group) {
  // Sockets already made by Open are kept; a direct call, as tests make it, creates them here.
  if (!rtpSocket_ && OpenSockets(ttl) != kOk) return kFail;
  group_ = group;
  port_ = port;
  rtpDestination_ = sockaddr_in{};
  rtpDestination_.sin_family = AF_INET;
  rtpDestination_.sin_addr = group;
  rtpDestination_.sin_port = htons(static_cast<std::uint16_t>(port));
  rtcpDestination_ = rtpDestination_;
  rtcpDestination_.sin_port = htons(static_cast<std::uint16_t>(port + 1));
  LogInfo(kLog, "sending to " + GroupAddress() + ":" + std::to_string(port) + " (reports to port " +
                    std::to_string(port + 1) + "), TTL " + std::to_string(ttl));
  return kOk;
}

std::string MulticastSender::GroupAddress() const {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &group_, text, sizeof text);
  return text;
}

bool MulticastSender::WriteSdpFile(const std::string& name, const std::string& description, std::uint32_t rate,
                                   int channels, int ttl, const std::string& config,
                                   const std::filesystem::path& path) {
  const std::string text = BuildMulticastSdp(WallClockNow(), GroupAddress(), ttl, port_,
                                             SdpStream{name, description, rate, channels, config});
  // Only a file written here is removed again: whatever stands in the way
  // of a failed write is not ours.
  sdpPath_.clear();
  if (!::vantrel::WriteSdpFile(path, text)) {
    LogWarn(kLog, "cannot write " + path.string());
    return false;
  }
  sdpPath_ = path;
  LogInfo(kLog, "session description written to " + path.string());
  return true;
}

// The jitter comes from a fresh random byte on each call, so two calls may return different
// periods.
int MulticastSender::ReportPeriod() { return ReportPeriodWithJitter(sender_.bitRate, RandomByte()); }

IoResult MulticastSender::WriteFrame(const std::uint8_t* data, int length) {
  // A zero length with null data is accepted and builds an empty unit.
  if (length < 0 || (length > 0 && data == nullptr)) return IoResult::Failed();
  const auto n = static_cast<std::size_t>(length);
  const std::size_t size = BuildGenericPacket(sender_.stream, data, n, packet_.data());
  // A zero size from the builder counts as failure, before anything is sent or counted.
  if (size == 0) return IoResult::Failed();
  const ssize_t sent = ::sendto(rtpSocket_.get(), packet_.data(), size, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&rtpDestination_), sizeof rtpDestination_);
  // The report counters take the unit even when the send below fails.
  sender_.Count(n);
  if (sent < 0) {
    const int err = errno;
    failure_ = "multicast send to " + GroupAddress() + ":" + std::to_string(port_) + " failed: " + ErrnoText(err);
    LogDebug(kLog, failure_);
    return IoResult::Failed();
  }
  // Only sends the system took are counted here.
  ++sentPackets_;
  return IoResult::Done(static_cast<int>(sent));
}

std::size_t MulticastSender::BuildReport(std::uint8_t* out) {
  sender_.BuildReport(out, WallClockNow());
  return kSenderReportSize;
}

void MulticastSender::Tick() {
  // Before Open or after Close this sends nothing; the result of the send is ignored.
  if (!rtcpSocket_) return;
  const std::size_t size = BuildReport(report_.data());
  ::sendto(rtcpSocket_.get(), report_.data(), size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&rtcpDestination_),
           sizeof rtcpDestination_);
}

void MulticastSender::Close() {
  if (rtcpSocket_) {
    std::size_t size = BuildReport(report_.data());
    // The goodbye goes after the report in the same datagram; report_ is sized for both.
    BuildGoodbye(report_.data() + size, sender_.stream.ssrc());
    size += kGoodbyeSize;
    ::sendto(rtcpSocket_.get(), report_.data(), size, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&rtcpDestination_), sizeof rtcpDestination_);
  }
  // Once the sockets are reset, later Tick and Close calls send nothing.
  rtpSocket_.reset();
  rtcpSocket_.reset();
}

}  // namespace vantrel
