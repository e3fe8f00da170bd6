#pragma once

#include "app/encoder_controller.hpp"
#include "app/main_thread_calls.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

// Sessions for every stream method: the session of the method's family
// (HttpStreamSession or RtpStreamSession), which makes the method's output.
SessionFactory MakeSessionFactory();
// The same; players of the internal server (method 1) are reported to
// audience, from the server's threads.
SessionFactory MakeSessionFactory(const AudienceObserver& audience);
// The same for the front ends: each player notice, typed, on the main thread
// through calls.
using PlayerNotice = std::function<void(PlayerChange change, const std::string& peer)>;
SessionFactory MakeSessionFactory(MainThreadCalls& calls, const PlayerNotice& notice);
// The front ends' name for a notice of the internal server.
PlayerChange ToPlayerChange(AudienceEvent event);

}  // namespace vantrel
