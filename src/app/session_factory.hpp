#pragma once

#include "app/encoder_controller.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

// Sessions for every stream method: the HTTP family (3..6) and the RTP family
// (0 push to a remote RTSP server, 1 the internal server, 2 RTP multicast).
SessionFactory MakeSessionFactory();
// The same; players of the internal server (method 1) are reported to
// audience, from the server's threads.
SessionFactory MakeSessionFactory(const AudienceObserver& audience);

}  // namespace vantrel
