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
  void Stop() override { session_->Stop(); }

 private:
  std::unique_ptr<Session> session_;
};

}  // namespace

SessionFactory MakeSessionFactory() {
  return [](const StreamParams& params, MainWindowLink& link) -> std::unique_ptr<SessionHandle> {
    if (IsHttpFamily(params.method)) return std::make_unique<SessionAdapter<HttpStreamSession>>(link);
    // The internal server (method 1) is not part of this build yet.
    if (params.method == StreamMethod::kRtspPush || params.method == StreamMethod::kRtpMulticast)
      return std::make_unique<SessionAdapter<RtpStreamSession>>(link);
    return nullptr;
  };
}

}  // namespace vantrel
