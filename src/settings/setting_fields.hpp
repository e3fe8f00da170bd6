#pragma once

// The one table of stored settings. Everything that lists the settings is
// made from it: the live record (LiveSettings), the settings-file record
// (CSettings), the catalog and the store's load and save orders, the file's
// field order and the dump. A new setting is one line here.
//
// X(member, value name, section, type, default, save position, file position)
//
// - The rows are in the order the store is READ (LoadRegistrySettings).
// - save position: place in the order the store is WRITTEN.
// - file position: place in a settings file, after the version.
// - section: Encoder ("Encoder Settings") or Metadata ("Metadata Settings").
// - type: Integer (int), Text (UTF-16), Title (UTF-8 in memory, UTF-16 in the
//   store and files), Password (UTF-16 in memory, an enciphered blob in the
//   store, enciphered UTF-8 in files).
// - default: the value when the store has none (files have no defaults).
//
// Both position columns must be permutations of 0..N-1; settings_catalog.cpp
// checks that at compile time.
#define VANTREL_SETTING_FIELDS(X)                                                              \
  X(audioPortNo, "Audio Port No", Encoder, Integer, 0, 5, 0)                                   \
  X(streamMethod, "Stream Method", Encoder, Integer, 0, 8, 1)                                  \
  X(url, "URL", Encoder, Text, u"rtsp://stream.example.com", 12, 2)                            \
  X(port, "Port", Encoder, Integer, 554, 13, 3)                                                \
  X(ttl, "TTL", Encoder, Integer, 1, 14, 4)                                                    \
  X(user, "User", Encoder, Text, u"", 15, 5)                                                   \
  X(bitrate, "Bitrate", Encoder, Integer, 13, 0, 6)                                            \
  X(encoder, "Encoder", Encoder, Integer, 0, 1, 7)                                             \
  X(sampleRate, "Sample Rate", Encoder, Integer, 1, 2, 8)                                      \
  X(channel, "Channel", Encoder, Integer, 1, 3, 9)                                             \
  X(optimize, "Optimize", Encoder, Integer, 0, 4, 10)                                          \
  X(rtspType, "RTSP Type", Encoder, Integer, 0, 16, 11)                                        \
  X(streamName, "Stream Name", Encoder, Text, u"Halvern Vantrel-PC Encoder", 6, 12)            \
  X(streamDescription, "Stream Description", Encoder, Text, u"Hi-Fi Internet Audio", 7, 13)    \
  X(title, "Title", Encoder, Title, "Hi-Fi Internet Stream", 9, 14)                            \
  X(genre, "Genre", Encoder, Text, u"Various", 10, 15)                                         \
  X(metersOnOff, "MetersOnOff", Encoder, Integer, 1, 11, 16)                                   \
  X(metadataType, "Metadata Type", Metadata, Integer, 0, 17, 17)                               \
  X(enabled, "Enabled", Metadata, Integer, 0, 18, 18)                                          \
  X(fileLocation, "File Location", Metadata, Text, u"", 19, 19)                                \
  X(comPort, "Com Port", Metadata, Integer, 1, 20, 20)                                         \
  X(otsdjServer, "OtsDJ Server", Metadata, Text, u"http://otsdj.example.com", 21, 21)          \
  X(otsdjServerPort, "OtsDJ Server Port", Metadata, Integer, 80, 22, 22)                       \
  X(directoryListing, "Directory Listing", Metadata, Integer, 1, 24, 23)                       \
  X(streamUrl, "Stream URL", Metadata, Text, u"http://www.halvern.example/", 23, 24)           \
  X(boardcastId, "Boardcast ID", Metadata, Integer, 1, 25, 25)                                 \
  X(enableLocalBroadcast, "Enable Local Broadcast", Metadata, Integer, 0, 26, 26)              \
  X(sourceBroadcastId, "Source Broadcast ID", Metadata, Integer, 1, 27, 27)                    \
  X(nexgenServerPort, "Nexgen Server Port", Metadata, Integer, 8200, 28, 31)                   \
  X(nexgenClientIp, "Nexgen Client IP", Metadata, Integer, 167772414 /* 10.0.0.254 */, 29, 32) \
  X(password, "Pass", Encoder, Password, u"", 30, 28)                                          \
  X(filename, "Filename", Encoder, Text, u"stream.sdp", 31, 29)                                \
  X(connect, "Connect", Encoder, Integer, 0, 32, 30)

// Settings kept in the store by their value names only, never in a settings
// file, so a file written with none of them set stays byte for byte what it
// was. Read after the table above and written after it, in this order.
// A settings file that is loaded leaves them as they were, and a run from a
// settings file takes them from the store.
//
// X(member, value name, section, type, default)
#define VANTREL_STORE_ONLY_FIELDS(X)                                      \
  X(tlsCaFile, "TLS CA File", Encoder, Text, u"")                         \
  X(tlsPin, "TLS Pin", Encoder, Text, u"")                                \
  X(nexgenBindAddress, "Nexgen Bind Address", Metadata, Text, u"0.0.0.0") \
  X(audioDeviceName, "Audio Device", Encoder, Title, "")

#include <string>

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
