/*
 * Lists the sound server's sources by running a libpulse threaded main loop just long enough to
 * connect a context and walk the source-info list. The three callbacks only set flags in a shared
 * Listing, or append to it, and then wake the caller. ListPulseSources holds the loop's lock while
 * it waits, so those flags change only under that lock. A time event set at the deadline wakes the
 * caller even when the server never answers, and every path releases the context before
 * LoopDeleter frees the loop.
 */
#include "pipeline/pulse_sources.hpp"

#include <pulse/pulseaudio.h>

#include <memory>

#include "core/log.hpp"

namespace vantrel {

namespace {

// What the callbacks fill in, under the threaded main loop's lock.
struct Listing {
  // Every callback signals this loop, so the waits in ListPulseSources wake and recheck the flags.
  pa_threaded_mainloop* loop = nullptr;
  bool failed = false;
  bool ready = false;
  bool listed = false;
  bool timedOut = false;
  std::vector<PulseSource> sources;
};

void OnState(pa_context* context, void* data) {
  auto* l = static_cast<Listing*>(data);
  // Only ready and the two end states wake the caller; every other state returns without a signal.
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      l->ready = true;
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      l->failed = true;
      break;
    default:
      return;
  }
  pa_threaded_mainloop_signal(l->loop, 0);
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  // eol is positive at the normal end of the list and negative when the query failed; either way
  // the listing is over.
  if (eol != 0) {
    if (eol < 0) l->failed = true;
    l->listed = true;
    pa_threaded_mainloop_signal(l->loop, 0);
    return;
  }
  if (info == nullptr || info->name == nullptr) return;
  // An empty or missing description falls back to the name, so every entry has something to show.
  l->sources.push_back(
      {info->name, info->description != nullptr && info->description[0] != '\0' ? info->description : info->name});
}

void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* l = static_cast<Listing*>(data);
  l->timedOut = true;
  pa_threaded_mainloop_signal(l->loop, 0);
}

// Stopping before freeing ends the loop's thread, so no callback runs while the loop is being
// freed.
struct LoopDeleter {
  void operator()(pa_threaded_mainloop* loop) const {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};

}  // namespace

std::optional<std::vector<PulseSource>> ListPulseSources(std::chrono::milliseconds limit) {
  std::unique_ptr<pa_threaded_mainloop, LoopDeleter> loop(pa_threaded_mainloop_new());
  if (!loop) return std::nullopt;
  Listing listing;
  listing.loop = loop.get();
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
  pa_context* context = pa_context_new(api, "Vantrel-PC");
  if (context == nullptr) return std::nullopt;
  pa_context_set_state_callback(context, OnState, &listing);
  // No autospawn: without a running server the list is what ALSA offers,
  // at once.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    LogDebug("pulse", std::string("no sound server: ") + pa_strerror(pa_context_errno(context)));
    pa_context_unref(context);
    return std::nullopt;
  }
  if (pa_threaded_mainloop_start(loop.get()) < 0) {
    pa_context_unref(context);
    return std::nullopt;
  }
  pa_threaded_mainloop_lock(loop.get());
  timeval when{};
  // The limit is turned into microseconds and added to the current time: the default 500 ms
  // becomes 500000 µs.
  pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(limit.count()) * 1000);
  pa_time_event* deadline = api->time_new(api, &when, OnDeadline, &listing);
  while (!listing.ready && !listing.failed && !listing.timedOut) pa_threaded_mainloop_wait(loop.get());
  if (listing.ready) {
    pa_operation* op = pa_context_get_source_info_list(context, OnSource, &listing);
    while (op != nullptr && !listing.listed && !listing.failed && !listing.timedOut)
      pa_threaded_mainloop_wait(loop.get());
    if (op != nullptr) {
      // Cancelling keeps OnSource from running later against listing, which lives only until this
      // function returns.
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
  }
  // An answer that comes after the deadline still counts as a failure, so the caller's wait stays
  // bounded.
  const bool ok = listing.ready && listing.listed && !listing.failed && !listing.timedOut;
  if (!ok) {
    LogDebug("pulse", listing.timedOut ? "the sound server did not answer in time"
                                       : std::string("no sound server: ") + pa_strerror(pa_context_errno(context)));
  }
  if (deadline != nullptr) api->time_free(deadline);
  // The state callback is removed first, so the disconnect does not call OnState on listing again.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  // The lock is held until the context is gone; LoopDeleter stops and frees the loop when it
  // leaves scope.
  pa_threaded_mainloop_unlock(loop.get());
  if (!ok) return std::nullopt;
  return std::move(listing.sources);
}

}  // namespace vantrel
