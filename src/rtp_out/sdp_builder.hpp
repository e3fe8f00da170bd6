#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "rtp_out/rtp_packet.hpp"

namespace vantrel {

// The three session descriptions of the RTP outputs: the body of ANNOUNCE
// (push to a remote server), the internal server's DESCRIBE body, and the
// multicast file. Every line ends with CR LF; texts go in byte for byte.
//
// "a=control:*" stands among the session-level lines (right before "t="):
// after "m=" it would be a media-level control, and players then resolve the
// track as ".../*/trackID=1" or give up.

enum class PayloadFormat { kGeneric, kLatm };

// What every description names.
struct SdpStream {
  std::string name;         // "Stream Name"
  std::string description;  // "Stream Description"
  std::uint32_t rate = 0;   // sample rate in Hz, the RTP clock rate
  int channels = 0;
  std::string config;  // the encoder's configuration as hex digits
};

// Announced description: "o=- A B IN IP4 127.0.0.1", "c=IN IP4 host" ("c=IN
// IP6 host" for an IPv6 server).
std::string BuildAnnounceSdp(PayloadFormat format, std::uint32_t a, std::uint32_t b, const std::string& host,
                             const SdpStream& stream);
// The same with A and B drawn from the random source.
std::string BuildAnnounceSdp(PayloadFormat format, const std::string& host, const SdpStream& stream);

// Internal server description: "o=- A B IN IP4 address", "a=tool:...",
// "c=IN IP4 0.0.0.0".
std::string BuildServerSdp(PayloadFormat format, std::uint32_t a, std::uint32_t b, const std::string& address,
                           const SdpStream& stream);
std::string BuildServerSdp(PayloadFormat format, const std::string& address, const SdpStream& stream);

// Multicast description: the origin carries the NTP form of the wall clock,
// "c=IN IP4 group/ttl" and "m=audio port ..."; always MPEG4-GENERIC, the only
// payload the multicast output sends.
std::string BuildMulticastSdp(const WallClock& clock, const std::string& group, int ttl, int port,
                              const SdpStream& stream);

// The multicast file's name, and its place: the process's current directory.
inline constexpr const char* kMulticastSdpName = "multicast.sdp";
std::filesystem::path MulticastSdpPath();

// Deletes any file at path, creates it and writes the text byte for byte.
// False when the file could not be written (the stream runs without it).
bool WriteSdpFile(const std::filesystem::path& path, const std::string& text);

}  // namespace vantrel
