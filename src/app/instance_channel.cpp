/*
 * Carries framed messages between running copies over local sockets. Listen opens the server for
 * this copy's slot, and each accepted socket gets its own pending buffer. Incoming bytes collect
 * in that buffer and TakeFrame cuts them into frames, which Dispatch turns into signals. The
 * static senders build a frame with Framed and open a short-lived blocking socket for each
 * delivery. Hand-over and broadcast walk the slot socket paths that InstanceSlot gives.
 */
#include "app/instance_channel.hpp"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>
#include <memory>
#include <utility>

#include "app/instance_slots.hpp"
#include "core/log.hpp"

namespace vantrel {

namespace {

// The length counts the type byte plus the payload, so an empty payload gives a body length of 1:
// ActivateMessage is the five bytes 00 00 00 01 02.
QByteArray Framed(std::uint8_t type, const QByteArray& payload) {
  const auto bodyLength = static_cast<quint32>(payload.size() + 1);
  QByteArray out(4, '\0');
  qToBigEndian(bodyLength, out.data());
  out.append(static_cast<char>(type));
  out.append(payload);
  return out;
}

}  // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() { Close(); }

bool InstanceChannel::Listen(const std::string& socketPath) {
  Close();
  const QString path = QString::fromStdString(socketPath);
  // Without this removal, listen fails on a socket file left at the same path.
  QLocalServer::removeServer(path);
  auto server = std::make_unique<QLocalServer>();
  // Only processes of the same user may connect.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    LogWarn("channel", socketPath + ": cannot listen: " + server->errorString().toStdString());
    return false;
  }
  server_ = std::move(server);
  connect(server_.get(), &QLocalServer::newConnection, this, &InstanceChannel::OnNewConnection);
  return true;
}

void InstanceChannel::Close() {
  // Does nothing when not listening; both the destructor and Listen call it.
  if (!server_) return;
  server_->close();
  server_.reset();
}

QByteArray InstanceChannel::FileMessage(const std::string& utf8Path) {
  return Framed(kFile, QByteArray::fromStdString(utf8Path));
}

QByteArray InstanceChannel::ActivateMessage() { return Framed(kActivate, {}); }

QByteArray InstanceChannel::BroadcastMessage(std::uint32_t id, const std::string& utf8Title) {
  QByteArray payload(4, '\0');
  qToBigEndian(static_cast<quint32>(id), payload.data());
  payload.append(QByteArray::fromStdString(utf8Title));
  return Framed(kBroadcast, payload);
}

int InstanceChannel::TakeFrame(QByteArray& buffer, std::uint8_t& type, QByteArray& payload) {
  if (buffer.size() < 4) return 0;
  const quint32 bodyLength = qFromBigEndian<quint32>(buffer.constData());
  if (bodyLength == 0 || bodyLength > kMaxBody) return -1;
  // The whole body must be present: a body length of 6 needs 10 bytes, and with 9 the call returns
  // 0 and leaves the buffer untouched.
  if (static_cast<quint64>(buffer.size()) < 4ULL + bodyLength) return 0;
  type = static_cast<std::uint8_t>(buffer.at(4));
  // The payload is the body minus its type byte; removing the whole frame, header included, lets
  // the next call start at the next frame.
  payload = buffer.mid(5, static_cast<qsizetype>(bodyLength) - 1);
  buffer.remove(0, static_cast<qsizetype>(bodyLength) + 4);
  return 1;
}

void InstanceChannel::OnNewConnection() {
  // Takes every queued connection, since several may be waiting when the signal fires.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Shared with the lambda so the bytes of a partial frame survive from one readyRead to the
    // next.
    auto pending = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, pending] {
      pending->append(socket->readAll());
      std::uint8_t type = 0;
      QByteArray payload;
      int taken = 0;
      while ((taken = TakeFrame(*pending, type, payload)) == 1) Dispatch(type, payload);
      // After a bad length there is no way to find the next frame boundary, so the buffer is
      // dropped and the connection cut.
      if (taken < 0) {
        pending->clear();
        socket->abort();
      }
    });
  }
}

void InstanceChannel::Dispatch(std::uint8_t type, const QByteArray& payload) {
  switch (type) {
    case kFile:
      // An empty path is ignored.
      if (!payload.isEmpty()) emit handOver(QString::fromUtf8(payload));
      break;
    case kActivate:
      emit raise();
      break;
    case kBroadcast:
      // A payload shorter than the 4-byte id is ignored; the title bytes are passed on
      // unconverted.
      if (payload.size() >= 4) emit broadcastReceived(qFromBigEndian<quint32>(payload.constData()), payload.mid(4));
      break;
    default:
      break;  // a newer copy may know more message types
  }
}

bool InstanceChannel::Send(const std::string& socketPath, const QByteArray& message, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath));
  auto fail = [&](const char* step) {
    LogInfo("channel", socketPath + ": " + step + ": " + socket.errorString().toStdString());
    return false;
  };
  if (!socket.waitForConnected(timeoutMs)) return fail("connect");
  // A short write counts as a failure.
  if (socket.write(message) != message.size()) return fail("send");
  // Blocks until every byte is flushed, because the socket is destroyed when this function
  // returns.
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(timeoutMs)) return fail("send");
  }
  socket.disconnectFromServer();
  // Waits only when the disconnect did not complete at once.
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

int InstanceChannel::SendToFirstRunning(const std::string& dir, const QByteArray& message, int timeoutMs) {
  // Slots are tried from 0 upward, so the lowest running copy answers.
  for (int slot = 0; slot < kMaxInstances; ++slot) {
    if (Send(InstanceSlot::SocketPath(dir, slot), message, timeoutMs)) return slot;
  }
  return -1;
}

bool InstanceChannel::HandOverToFirstCopy(const std::string& filePath) {
  return HandOverToFirstCopy(InstanceSlot::RuntimeDir(), filePath);
}

bool InstanceChannel::HandOverToFirstCopy(const std::string& dir, const std::string& filePath) {
  // RuntimeDir returns empty when the directory cannot be made private; nothing is sent then.
  if (dir.empty()) return false;
  const QByteArray message =
      filePath.empty() ? ActivateMessage()
                       : FileMessage(QFileInfo(QString::fromStdString(filePath)).absoluteFilePath().toStdString());
  return SendToFirstRunning(dir, message) >= 0;
}

int InstanceChannel::Broadcast(const std::string& dir, int ownSlot, std::uint32_t id, const std::string& utf8Title) {
  const QByteArray message = BroadcastMessage(id, utf8Title);
  int delivered = 0;
  for (int slot = 0; slot < kMaxInstances; ++slot) {
    // Each other slot is tried with a 500 ms time-out instead of the default 2000; a slot with no
    // copy fails at connect.
    if (slot != ownSlot && Send(InstanceSlot::SocketPath(dir, slot), message, 500)) ++delivered;
  }
  return delivered;
}

}  // namespace vantrel
