#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "metadata/title_source_link.hpp"

namespace vantrel {

class EncoderController;
class FrontPanel;
class HttpTitlePoller;
class MetadataPlatform;
class SerialTitleReader;
class TcpTitleListener;

// Where a title came from; the sources differ in whether a title equal to the
// current one is dropped and whether one is taken while no session runs.
enum class TitleOrigin { kFile, kMediaPlayer, kSerial, kHttpPoll, kTcpFeed, kLocalBroadcast };

// The title sources of the main window and the way their titles travel:
// starts the source chosen by the metadata settings when an HTTP-family
// session connects, stops it at every retry notice and at Stop, applies the
// acceptance rules of each source, and sends published titles to the other
// running copies (local broadcast). Owned by the EncoderController; main
// thread only (the threaded sources come back through the platform's
// PostToMain).
class MetadataManager : private TitleSourceLink {
 public:
  MetadataManager(EncoderController& controller, FrontPanel& panel);
  ~MetadataManager() override;
  MetadataManager(const MetadataManager&) = delete;
  MetadataManager& operator=(const MetadataManager&) = delete;

  void SetPlatform(MetadataPlatform* platform) { platform_ = platform; }

  // StartMetadataSource / StopMetadataSources.
  void StartSource();
  void StopSources();

  // The acceptance step shared by every source: true when the title became
  // the current title.
  bool AcceptTitle(TitleOrigin origin, const std::string& title);

  // A title the session published (after the status display showed it).
  void OnTitlePublished(const std::string& title);
  // A local broadcast from another copy: the channel id and the bytes it
  // carried (the title ends at the first zero byte within them).
  void OnLocalBroadcast(std::uint32_t id, std::string_view payload);

  // Poll timer handlers.
  void PollTitleFile();
  void PollMediaPlayer();
  // Main-thread handlers of what the threaded sources post.
  void OnSerialRecord(const std::string& record);
  void OnHttpTitle(const std::string& title);
  void OnTcpTitle(const std::string& title);

  // Which source is running now (for tests and the log): -1 none.
  int RunningSource() const { return runningSource_; }
  // True when a published title goes out as a local broadcast.
  bool Broadcasting() const;

 private:
  void PostSerialRecord(const std::string& record) override;
  void PostTcpTitle(const std::string& title) override;
  void PostHttpTitle(const std::string& title) override;
  void PostTcpFailure(int kind) override;
  template <typename F>
  void ToMain(F&& f);

  EncoderController& controller_;
  FrontPanel& panel_;
  MetadataPlatform* platform_ = nullptr;
  std::unique_ptr<SerialTitleReader> serial_;
  std::unique_ptr<HttpTitlePoller> poller_;
  std::unique_ptr<TcpTitleListener> listener_;
  int serialType_ = 0;
  int runningSource_ = -1;
  // Calls queued for the main thread hold this weakly, so none runs after the
  // manager is gone.
  std::shared_ptr<MetadataManager*> alive_;
};

}  // namespace vantrel
