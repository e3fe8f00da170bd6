#pragma once

// The one table of stored settings. Everything that lists the settings is
// made from it: the live record (LiveSettings), the settings-file record
// (CSettings), the catalog and the store's load and save orders, the file's
// field order, the dump, and the values --set and the options pages accept.
//
// The settings file's layout is fixed: the first table is exactly the fields
// of a settings file, and files written by every earlier version must keep
// loading. A NEW SETTING IS ONE ROW OF THE SECOND TABLE (store-only) below;
// settings_catalog.cpp refuses to compile when the first table grows.
//
// X(member, value name, section, type, default, save position, file position, rule)
//
// - The rows are in the order the store is READ (LoadRegistrySettings).
// - save position: place in the order the store is WRITTEN.
// - file position: place in a settings file, after the version.
// - section: Encoder ("Encoder Settings"), Metadata ("Metadata Settings") or
//   OnAir ("On Air").
// - type: Integer (int), Text (UTF-16), Title (UTF-8 in memory, UTF-16 in the
//   store and files), Password (UTF-16 in memory, an enciphered blob in the
//   store, enciphered UTF-8 in files).
// - default: the value when the store has none (files have no defaults).
// - rule (setting_rules): what --set and the options pages accept. Any(): any
//   value of the type; Range(low, high): an integer in [low, high];
//   Ipv4(): for an integer, the integer or an IPv4 address a.b.c.d packed
//   with its first number in the most significant byte; for a text, the
//   address a.b.c.d itself. Loading keeps what the store or the
//   file holds (only "Stream Method" is clamped), so no file the program
//   ever wrote is refused.
//
// Both position columns must be permutations of 0..N-1; settings_catalog.cpp
// checks that at compile time.
#define VANTREL_SETTING_FIELDS(X)                                                                      \
  X(audioPortNo, "Audio Port No", Encoder, Integer, 0, 5, 0, Range(0, 2147483647))                     \
  X(streamMethod, "Stream Method", Encoder, Integer, 0, 8, 1, Range(0, kLastStreamMethod))             \
  X(url, "URL", Encoder, Text, u"rtsp://stream.example.com", 12, 2, Any())                             \
  X(port, "Port", Encoder, Integer, 554, 13, 3, Range(1, 65535))                                       \
  X(ttl, "TTL", Encoder, Integer, 1, 14, 4, Range(0, 255))                                             \
  X(user, "User", Encoder, Text, u"", 15, 5, Any())                                                    \
  X(bitrate, "Bitrate", Encoder, Integer, 13, 0, 6, Range(0, 20))                                      \
  X(encoder, "Encoder", Encoder, Integer, 0, 1, 7, Any())                                              \
  X(sampleRate, "Sample Rate", Encoder, Integer, 1, 2, 8, Any())                                       \
  X(channel, "Channel", Encoder, Integer, 1, 3, 9, Any())                                              \
  X(optimize, "Optimize", Encoder, Integer, 0, 4, 10, Range(0, 1))                                     \
  X(rtspType, "RTSP Type", Encoder, Integer, 0, 16, 11, Range(0, 1))                                   \
  X(streamName, "Stream Name", Encoder, Text, u"Halvern Vantrel-PC Encoder", 6, 12, Any())             \
  X(streamDescription, "Stream Description", Encoder, Text, u"Hi-Fi Internet Audio", 7, 13, Any())     \
  X(title, "Title", Encoder, Title, "Hi-Fi Internet Stream", 9, 14, Any())                             \
  X(genre, "Genre", Encoder, Text, u"Various", 10, 15, Any())                                          \
  X(metersOnOff, "MetersOnOff", Encoder, Integer, 1, 11, 16, Range(0, 1))                              \
  X(metadataType, "Metadata Type", Metadata, Integer, 0, 17, 17, Range(0, kLastMetadataType))                          \
  X(enabled, "Enabled", Metadata, Integer, 0, 18, 18, Range(0, 1))                                     \
  X(fileLocation, "File Location", Metadata, Text, u"", 19, 19, Any())                                 \
  X(comPort, "Com Port", Metadata, Integer, 1, 20, 20, Range(1, 50))                                   \
  X(otsdjServer, "OtsDJ Server", Metadata, Text, u"http://otsdj.example.com", 21, 21, Any())           \
  X(otsdjServerPort, "OtsDJ Server Port", Metadata, Integer, 80, 22, 22, Range(0, 65535))              \
  X(directoryListing, "Directory Listing", Metadata, Integer, 1, 24, 23, Range(0, 1))                  \
  X(streamUrl, "Stream URL", Metadata, Text, u"http://www.halvern.example/", 23, 24, Any())            \
  X(boardcastId, "Boardcast ID", Metadata, Integer, 1, 25, 25, Range(1, 255))                          \
  X(enableLocalBroadcast, "Enable Local Broadcast", Metadata, Integer, 0, 26, 26, Range(0, 1))         \
  X(sourceBroadcastId, "Source Broadcast ID", Metadata, Integer, 1, 27, 27, Range(1, 255))             \
  X(nexgenServerPort, "Nexgen Server Port", Metadata, Integer, 8200, 28, 31, Range(0, 65535))          \
  X(nexgenClientIp, "Nexgen Client IP", Metadata, Integer, 167772414 /* 10.0.0.254 */, 29, 32, Ipv4()) \
  X(password, "Pass", Encoder, Password, u"", 30, 28, Any())                                           \
  X(filename, "Filename", Encoder, Text, u"stream.sdp", 31, 29, Any())                                 \
  X(connect, "Connect", Encoder, Integer, 0, 32, 30, Range(0, 1))

// Settings kept in the store by their value names only, never in a settings
// file, so a file written with none of them set stays byte for byte what it
// was and every earlier file still loads. Read after the table above and
// written after it, in this order. A settings file that is loaded leaves them
// as they were, and a run from a settings file takes them from the store.
//
// X(member, value name, section, type, default, rule, load, dump)
//
// - rule: as above.
// - load: Keep (the stored value as it is) or Clamp (an integer outside the
//   rule's range is brought to its nearest end when read from the store).
// - dump: Listed (always a line of --dump-settings) or IfSet (a line only
//   when it differs from the default, so the dump of an older settings file
//   stays what it was). New rows take IfSet.
#define VANTREL_STORE_ONLY_FIELDS(X)                                                              \
  X(tlsCaFile, "TLS CA File", Encoder, Text, u"", Any(), Keep, Listed)                            \
  X(tlsPin, "TLS Pin", Encoder, Text, u"", Any(), Keep, Listed)                                   \
  X(nexgenBindAddress, "Nexgen Bind Address", Metadata, Text, u"0.0.0.0", Ipv4(), Keep, Listed)   \
  X(audioDeviceName, "Audio Device", Encoder, Title, "", Any(), Keep, Listed)                     \
  X(recordFolder, "Record Folder", OnAir, Title, "", Any(), Keep, IfSet)                          \
  X(recordSplitMinutes, "Record Split Minutes", OnAir, Integer, 60, Range(1, 1440), Clamp, IfSet) \
  X(silenceLevelDb, "Silence Level", OnAir, Integer, -50, Range(-100, 0), Clamp, IfSet)           \
  X(silenceSeconds, "Silence Seconds", OnAir, Integer, 15, Range(0, 86400), Clamp, IfSet)         \
  X(onSilence, "On Silence", OnAir, Title, "", Any(), Keep, IfSet)                                \
  X(onAudio, "On Audio", OnAir, Title, "", Any(), Keep, IfSet)

#include <string>
#include "core/stream_method.hpp"
#include "core/title_source.hpp"

namespace vantrel::setting_types {
// The C++ type of each setting type in the live record and in a file record.
using LiveInteger = int;
using LiveText = std::u16string;
using LiveTitle = std::string;
using LivePassword = std::u16string;
using FileInteger = int;
using FileText = std::u16string;
using FileTitle = std::u16string;
using FilePassword = std::string;
}  // namespace vantrel::setting_types

namespace vantrel::setting_rules {


// What a setting accepts from the operator (the rule column).
struct ValueRule {
  enum class Kind { kAny, kRange, kIpv4 };
  Kind kind = Kind::kAny;
  int low = 0;
  int high = 0;
};
constexpr ValueRule Any() { return {}; }
constexpr ValueRule Range(int low, int high) { return {ValueRule::Kind::kRange, low, high}; }
constexpr ValueRule Ipv4() { return {ValueRule::Kind::kIpv4, 0, 0}; }

// The load column of the store-only table.
enum class LoadRule { kKeep, kClamp };
// The dump column of the store-only table.
enum class DumpRule { kListed, kIfSet };

}  // namespace vantrel::setting_rules
