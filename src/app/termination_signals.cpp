/*
 * Turns SIGINT and SIGTERM into a Qt signal. The handler only writes one byte to the write end of
 * a nonblocking socket pair. A QSocketNotifier on the read end wakes the event loop, and the slot
 * drains the bytes and emits received. The destructor restores default handling before it clears
 * the descriptor that the handler reads.
 */
#include "app/termination_signals.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "core/log.hpp"

namespace vantrel {

namespace {

// Atomic so the handler can read it without a lock; while it is -1 the handler writes nothing.
std::atomic<int> gWriteFd{-1};

void OnTerminationSignal(int /*signo*/) {
  const int fd = gWriteFd.load();
  const char byte = 1;
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    LogWarn("signals", "no socket pair for SIGINT/SIGTERM: " + ErrnoText(errno));
    return;
  }
  readEnd_.reset(pair[0]);
  writeEnd_.reset(pair[1]);
  gWriteFd.store(writeEnd_.get());
  notifier_.emplace(readEnd_.get(), QSocketNotifier::Read);
  connect(&*notifier_, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    // Reads until the pair is empty, so several signals that arrive before the slot runs give a
    // single emit.
    while (::read(readEnd_.get(), buffer, sizeof buffer) > 0) {
    }
    emit received();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  gWriteFd.store(-1);
}

}  // namespace vantrel
