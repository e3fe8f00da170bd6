#pragma once

#include "app/encoder_controller.hpp"

namespace vantrel {

// Sessions for the stream methods this build streams: the HTTP family (3..6),
// the push to a remote RTSP server (0) and RTP multicast (2). The internal
// server (1) gets no session yet, which the controller reports as
// "This system runs out of resources.".
SessionFactory MakeSessionFactory();

}  // namespace vantrel
