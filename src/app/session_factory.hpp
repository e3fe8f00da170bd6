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
// The same for the window: each player notice as its text, on the main
// thread through calls; serverFull marks a player turned away.
using PlayerNotice = std::function<void(const std::string& text, bool serverFull)>;
SessionFactory MakeSessionFactory(MainThreadCalls& calls, const PlayerNotice& notice);

}  // namespace vantrel
