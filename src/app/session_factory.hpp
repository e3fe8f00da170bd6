#pragma once

#include "app/encoder_controller.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

// Sessions for the stream methods this build streams: the HTTP family (3..6).
// The RTP family (0..2) gets no session, which the controller reports as
// "This system runs out of resources.".
SessionFactory MakeSessionFactory();
// The same; players of the internal server (method 1) are reported to
// audience, from the server's threads.
SessionFactory MakeSessionFactory(AudienceObserver audience);

}  // namespace vantrel
