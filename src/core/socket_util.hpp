#pragma once

#include "core/io_result.hpp"
#include "core/unique_fd.hpp"

namespace vantrel {

class Event;

// Sends and receives on a connected non-blocking socket, shared by every
// network output and title source (addresses and connects are
// core/net_address.hpp). Every wait watches up to two events (the session's
// stop signal and the caller's own interrupt) so a stop request cuts it
// short. The functions are thread-safe; a given socket is used by one thread
// at a time.

// Sends length bytes. Done(length) at once when the kernel takes all of it;
// Failed when the first send fails without blocking. Otherwise (the send
// "went pending") waits up to timeoutMs in total for the first of:
// stopEvent -> Stopped, interruptEvent -> Interrupted, all bytes sent ->
// Done(length) (precedence in that order when several are ready at once); a
// send error or the time-out then gives Failed and sets *pendingFailed.
// Either event may be null. Events are watched, never consumed.
// moreFollows tells the kernel that more bytes come at once (MSG_MORE): it
// holds them back until a send without it, so a run of frames leaves as one
// push and wakes the peer once.
IoResult SendBytes(int fd, const void* data, int length, int timeoutMs, Event* stopEvent, Event* interruptEvent,
                   bool* pendingFailed = nullptr, bool moreFollows = false);

// Shuts the connection down in both directions and closes the socket.
void ShutdownAndClose(UniqueFd& fd);

}  // namespace vantrel
