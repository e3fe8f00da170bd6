#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/io_result.hpp"
#include "core/unique_fd.hpp"

namespace vantrel {

class Event;

// Socket helpers shared by every network output and title source. All sockets
// are non-blocking; every wait watches up to two events (the session's stop
// signal and the caller's own interrupt) so a stop request cuts it short.
// The functions are thread-safe; a given socket is used by one thread at a time.

// A TCP/IPv4 stream socket, non-blocking and close-on-exec, closed without
// lingering. sendBufferBytes > 0 sets SO_SNDBUF. Invalid on failure.
UniqueFd CreateTcpSocket(int sendBufferBytes = 0);

// A dotted IPv4 address as it is, else the first IPv4 address a host-name
// lookup gives. False when neither works. Blocks for as long as the lookup.
bool ResolveIPv4(const std::string& host, in_addr& out);

enum class LookupResult { kFound, kFailed, kStopped };

// The same, but a stop cuts the wait short: the lookup runs on a helper
// thread and the caller waits for the first of stopEvent -> kStopped,
// interruptEvent -> kStopped, the answer (precedence in that order; either
// event may be null). A lookup given up on finishes by itself on its helper
// thread, which owns everything it touches, so nothing of the caller is
// used after return. A failure is logged with the resolver's reason and the
// reason goes to *detail when given.
LookupResult ResolveIPv4(const std::string& host, in_addr& out, Event* stopEvent, Event* interruptEvent,
                         std::string* detail = nullptr);

// Tests only: replaces the system's host-name lookup (dotted addresses never
// reach it). The function returns true with the address, or false with the
// reason. An empty function restores getaddrinfo.
using HostLookupFunction = std::function<bool(const std::string& host, in_addr& out, std::string& reason)>;
void SetHostLookupForTests(HostLookupFunction lookup);
// The function SetHostLookupForTests installed; empty normally.
HostLookupFunction HostLookupForTests();

// Starts a non-blocking connect. Returns 0 when it completed at once,
// kInProgress (10035) while it is in progress, -1 on any other error.
int StartConnect(int fd, const in_addr& address, std::uint16_t port);

// True once the connection is made: the socket is writable within waitMs and
// SO_ERROR is 0 (a failed connect also reads as writable on Linux). The
// reason of a failed connect ("Connection refused") is logged once and, when
// connectError is given, stored there (errno value; untouched otherwise).
bool IsSocketConnected(int fd, int waitMs = 1, int* connectError = nullptr);

// True when a connect started on fd has failed for good (SO_ERROR set), so a
// caller polling IsSocketConnected can stop early.
bool SocketHasFailed(int fd);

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

// One receive of up to length bytes, after waiting up to timeoutMs for the
// first of: data (or close/error) on the socket, stopEvent, interruptEvent
// (precedence in that order). Done(length) when exactly length bytes came
// (Done(0) for length <= 0), Stopped when stopEvent was seen, Failed for
// anything else (short read, closed connection, error, interruptEvent,
// time-out).
IoResult ReceiveBytes(int fd, void* buffer, int length, int timeoutMs, Event* stopEvent, Event* interruptEvent);

// Shuts the connection down in both directions and closes the socket.
void ShutdownAndClose(UniqueFd& fd);

}  // namespace vantrel
