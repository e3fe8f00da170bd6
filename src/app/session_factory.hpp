#pragma once

#include "app/encoder_controller.hpp"

namespace vantrel {

// Sessions for the stream methods this build streams: the HTTP family (3..6).
// The RTP family (0..2) gets no session, which the controller reports as
// "This system runs out of resources.".
SessionFactory MakeSessionFactory();

}  // namespace vantrel
