#pragma once

#include <string_view>

#include "core/stream_params.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

// The Encode command's builders: the parameter block of a run from the live
// settings. The encoder parameters come from the stored list positions
// ("Bitrate", "Encoder", "Sample Rate", "Channel", "Optimize"; ChosenEncoder),
// never from the selection texts. Pure functions; main thread in practice.
// Every text for a server (host, mount, user, password, stream name,
// description, genre, web URL) is sent as UTF-8; the title is made valid
// UTF-8 and bounded (PrepareTitle).

// Method 0: push to a remote RTSP server.
StreamParams BuildRemoteUnicastParams(const LiveSettings& settings);
// Method 1: the built-in RTSP server.
StreamParams BuildLocalUnicastParams(const LiveSettings& settings);
// Method 2: RTP multicast; server, user and password are always empty, and
// the payload is MPEG4-GENERIC whatever "RTSP Type" says.
StreamParams BuildMulticastParams(const LiveSettings& settings);
// The HTTP family: SHOUTcast, Icecast2, Ultravox.
StreamParams BuildHttpStreamParams(const LiveSettings& settings);

// Dispatches on the output of "Stream Method"; a number that is no method
// gives method -1 (Encode then starts nothing).
StreamParams BuildStreamParams(const LiveSettings& settings);

// The leading integer of a text ("128 kbps" -> 128), 0 when there is none.
int LeadingInteger(std::string_view text);
// The leading decimal number of a text ("44.1 kHz" -> 44.1), 0 when there is
// none. Independent of the process locale.
double LeadingDecimal(std::string_view text);

}  // namespace vantrel
