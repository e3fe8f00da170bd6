#pragma once

#include <memory>

#include "core/event.hpp"
#include "core/stream_params.hpp"
#include "http_out/source_connection.hpp"

namespace vantrel {

// Creates the output for an HTTP-family stream method: 3 and 4 ShoutcastSource
// (4 = aacp), 5 Icecast2Source on params.fileName, 6 UltravoxSource. Null for
// any other method. The worker thread of the new object is already running.
// Called on the session thread; stopEvent is the session's and must outlive
// the object.
std::unique_ptr<SourceConnection> CreateHttpSource(const StreamParams& params, Event& stopEvent);

}  // namespace vantrel
