/*
 * Answers the Linux media-player source by reading MPRIS properties over D-Bus. Query opens the
 * session bus, or a private connection to the given address, and collects every service whose name
 * has the MPRIS prefix. It sorts those names and asks each player for PlaybackStatus, then for
 * Metadata, through the standard Properties Get call. The first player that is playing and names
 * an artist or a title gives the result, built by ComposeTitle. Each property call blocks for at
 * most kCallTimeoutMs.
 */
#include "app/mpris_media_player.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

#include "core/log.hpp"
#include "metadata/title_parsers.hpp"

namespace vantrel {

namespace {

constexpr int kCallTimeoutMs = 1000;
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// One property of a player's Player interface, or an invalid variant.
QVariant PlayerProperty(QDBusConnection& bus, const QString& service, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      service, kPlayerPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << kPlayerInterface << name;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  // An error reply or a timeout gives an invalid variant, whose toString is empty, so callers
  // treat it like "not playing".
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // Get wraps the property in a D-Bus variant, which is unwrapped here.
  return reply.arguments().first().value<QDBusVariant>().variant();
}

QString ArtistText(const QVariant& value) {
  // xesam:artist is a list of strings and may still be a marshalled D-Bus argument. Either way the
  // names are joined, so the artists A and B give "A, B".
  if (value.canConvert<QDBusArgument>()) {
    QStringList list;
    value.value<QDBusArgument>() >> list;
    return list.join(QStringLiteral(", "));
  }
  if (value.canConvert<QStringList>()) return value.toStringList().join(QStringLiteral(", "));
  return value.toString();
}

}  // namespace

MprisMediaPlayer::MprisMediaPlayer(std::string busAddress) : busAddress_(std::move(busAddress)) {}

MediaPlayerQuery::Result MprisMediaPlayer::Query() {
  // The private connection's name is built from the address, so each address gets its own
  // connection name.
  QDBusConnection bus =
      busAddress_.empty()
          ? QDBusConnection::sessionBus()
          : QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                          QStringLiteral("vantrel-mpris-") + QString::fromStdString(busAddress_));
  Result result;
  // Without a bus the result is returned untouched, in its default state.
  if (!bus.isConnected() || bus.interface() == nullptr) {
    LogDebug("media player", "no session bus");
    return result;
  }
  QStringList players;
  for (const QString& name : bus.interface()->registeredServiceNames().value()) {
    if (name.startsWith(QStringLiteral("org.mpris.MediaPlayer2."))) players << name;
  }
  if (players.isEmpty()) return result;
  // Sorting fixes which player wins when several are playing: the first in name order.
  std::sort(players.begin(), players.end());

  // From here at least one player exists, so anything short of a playing player with metadata
  // reports kNoTitle.
  result.state = State::kNoTitle;
  for (const QString& player : players) {
    if (PlayerProperty(bus, player, QStringLiteral("PlaybackStatus")).toString() != QStringLiteral("Playing")) continue;
    const QVariant metadata = PlayerProperty(bus, player, QStringLiteral("Metadata"));
    QVariantMap map;
    if (metadata.canConvert<QDBusArgument>()) {
      metadata.value<QDBusArgument>() >> map;
    } else {
      map = metadata.toMap();
    }
    const std::string artist = ArtistText(map.value(QStringLiteral("xesam:artist"))).toStdString();
    const std::string title = map.value(QStringLiteral("xesam:title")).toString().toStdString();
    // A playing player with neither field is skipped, so a later player can still supply the
    // title.
    if (artist.empty() && title.empty()) continue;
    result.state = State::kTitle;
    result.title = ComposeTitle(artist, title);
    LogDebug("media player", player.toStdString() + " plays " + QuotedText(result.title));
    return result;
  }
  return result;
}

}  // namespace vantrel
