#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

class QLocalServer;

namespace vantrel {

// The socket between running copies of the program: each copy listens on the
// QLocalServer of its instance slot; a later copy hands its settings file to
// a running one or asks it to come to the front, and copies with local
// broadcast on send published titles to each other. Messages are framed as a
// 4-byte big-endian body length, then the body: one type byte and the payload.
// Main thread only (the server reports through signals from the event loop;
// the Send functions block for at most their time-out).
class InstanceChannel : public QObject {
  Q_OBJECT

 public:
  enum MessageType : std::uint8_t {
    kFile = 1,       // payload: UTF-8 path of a settings file
    kActivate = 2,   // no payload: come to the front and restore
    kBroadcast = 3,  // payload: 4-byte big-endian broadcast id, then the UTF-8 title
  };
  // Longest body accepted; a longer announced length drops the connection.
  static constexpr std::uint32_t kMaxBody = 64 * 1024;

  explicit InstanceChannel(QObject* parent = nullptr);
  ~InstanceChannel() override;

  // Starts listening at `socketPath` (replacing a stale socket left by a
  // crashed holder of the same slot; the caller must hold that slot).
  bool Listen(const std::string& socketPath);
  void Close();

  static QByteArray FileMessage(const std::string& utf8Path);
  static QByteArray ActivateMessage();
  static QByteArray BroadcastMessage(std::uint32_t id, const std::string& utf8Title);

  // Splits one complete frame off the front of `buffer`. Returns 1 and fills
  // type/payload when a frame was taken, 0 when more bytes are needed, -1 when
  // the stream is malformed (announced length 0 or above kMaxBody).
  static int TakeFrame(QByteArray& buffer, std::uint8_t& type, QByteArray& payload);

  // Delivers one message to the copy listening at `socketPath`.
  static bool Send(const std::string& socketPath, const QByteArray& message, int timeoutMs = 2000);
  // Delivers to the running copy with the lowest slot in `dir`; returns that
  // slot, or -1 when no copy answered.
  static int SendToFirstRunning(const std::string& dir, const QByteArray& message, int timeoutMs = 2000);
  // What a copy that found no free slot does: hands `filePath` (made
  // absolute; the receiver may run in another directory) to the running copy
  // with the lowest slot, or, when the path is empty, asks that copy to come
  // to the front. False when no copy answered.
  static bool HandOverToFirstCopy(const std::string& filePath);
  static bool HandOverToFirstCopy(const std::string& dir, const std::string& filePath);

  // Sends a title broadcast to every other running copy; returns how many
  // received it. The caller handles its own copy directly.
  static int Broadcast(const std::string& dir, int ownSlot, std::uint32_t id, const std::string& utf8Title);

 signals:
  // Another copy handed over its settings file.
  void handOver(const QString& path);
  // Another copy asks this one to come to the front and restore its window.
  void raise();
  void broadcastReceived(quint32 id, const QByteArray& utf8Title);

 private:
  void OnNewConnection();
  void Dispatch(std::uint8_t type, const QByteArray& payload);

  std::unique_ptr<QLocalServer> server_;
};

}  // namespace vantrel

namespace vantrel {

// Start-up of a copy without a slot: see InstanceChannel::HandOverToFirstCopy.
inline bool HandOverToFirstCopy(const std::string& filePath) { return InstanceChannel::HandOverToFirstCopy(filePath); }

}  // namespace vantrel
