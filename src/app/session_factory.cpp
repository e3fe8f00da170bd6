/*
 * Builds the factory the encoder controller uses to make one session per run. It looks up the
 * method of the stream parameters, makes the HTTP or RTP session of that method's family, and
 * wraps it in an adapter that forwards the controller's calls to the session. The front-end
 * overload turns each audience event into a PlayerChange and posts the notice to the main thread,
 * so the notice runs there and not on the server thread that reported it.
 */
#include "app/session_factory.hpp"

#include "app/http_stream_session.hpp"
#include "app/rtp_stream_session.hpp"

namespace vantrel {

namespace {

// Gives the controller the three operations it uses of a session.
template <typename Session>
class SessionAdapter : public SessionHandle {
 public:
  explicit SessionAdapter(MainWindowLink& link) : session_(MakeSession<Session>(link)) {}
  int Start(const StreamParams& params) override { return session_->Start(params); }
  int SetTitle(const std::string& title) override { return session_->SetTitle(title); }
  bool RequestStop() override {
    session_->RequestStop();
    return false;  // the end comes as PostSessionEnded from the session thread
  }
  void Stop() override { session_->Stop(); }
  std::optional<std::chrono::steady_clock::time_point> LastTurn() const override { return session_->LastTurn(); }
  std::uint64_t BytesSent() const override { return session_->BytesSent(); }
  Session& session() { return *session_; }

 private:
  std::unique_ptr<Session> session_;
};

}  // namespace

SessionFactory MakeSessionFactory() { return MakeSessionFactory(nullptr); }

SessionFactory MakeSessionFactory(MainThreadCalls& calls, const PlayerNotice& notice) {
  // calls is captured by reference, so the MainThreadCalls object must outlive every session this
  // factory makes. The notice, the change and the peer are copied into the posted task, because
  // the caller's peer reference may be gone by the time the main thread runs it.
  return MakeSessionFactory([&calls, notice](AudienceEvent event, const std::string& peer) {
    const PlayerChange change = ToPlayerChange(event);
    calls.Post([notice, change, peer] { notice(change, peer); });
  });
}

PlayerChange ToPlayerChange(AudienceEvent event) {
  switch (event) {
    case AudienceEvent::kConnected:
      return PlayerChange::kConnected;
    case AudienceEvent::kStarted:
      return PlayerChange::kStarted;
    case AudienceEvent::kPaused:
      return PlayerChange::kPaused;
    case AudienceEvent::kLeft:
      return PlayerChange::kLeft;
    case AudienceEvent::kRefused:
      return PlayerChange::kRefused;
    case AudienceEvent::kFull:
      return PlayerChange::kFull;
    case AudienceEvent::kDropped:
      return PlayerChange::kDropped;
  }
  // Reached only for a value outside the enumerators, such as a cast integer; such an event is
  // reported as kLeft.
  return PlayerChange::kLeft;
}

SessionFactory MakeSessionFactory(const AudienceObserver& audience) {
  return [audience](const StreamParams& params, MainWindowLink& link) -> std::unique_ptr<SessionHandle> {
    const StreamMethodInfo* info = FindStreamMethod(params.method);
    // A method number with no table entry gives no session (nullptr), and the caller must handle
    // that.
    if (info == nullptr) return nullptr;
    switch (info->family) {
      case MethodFamily::kHttp:
        return std::make_unique<SessionAdapter<HttpStreamSession>>(link);
      case MethodFamily::kRtp: {
        auto adapter = std::make_unique<SessionAdapter<RtpStreamSession>>(link);
        // Only RTP sessions take the observer. The lambda holds its own copy of audience, and that
        // copy is handed to every RTP session the factory makes.
        adapter->session().SetAudienceObserver(audience);
        return adapter;
      }
    }
    // Reached only when the family is neither enumerator.
    return nullptr;
  };
}

}  // namespace vantrel
