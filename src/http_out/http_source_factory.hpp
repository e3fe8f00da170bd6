#pragma once

#include <memory>

#include "core/event.hpp"
#include "core/stream_params.hpp"
#include "http_out/source_connection.hpp"

namespace vantrel {

// Creates the output the stream method's row names: ShoutcastSource,
// Icecast2Source on params.fileName, UltravoxSource. Null for any other
// output. The worker thread of the new
// object is already running. Called on the session thread; stopEvent is the
// session's and must outlive the object.
std::unique_ptr<SourceConnection> CreateHttpSource(const StreamParams& params, StopSignal& stopEvent);

}  // namespace vantrel
