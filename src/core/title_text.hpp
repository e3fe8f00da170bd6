#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// Titles are UTF-8 everywhere. Whatever a title source hands over is made
// valid and bounded once, before it travels on. Pure; any thread.

// The longest title sent to a server, in bytes. A percent-encoded title of
// this size still fits the request-line limits of the servers we feed
// (three bytes per encoded byte, well under 4 KiB with the rest of the
// request), and the in-stream metadata block they build from it.
inline constexpr std::size_t kMaxSentTitleBytes = 1000;

// Every byte sequence that is not valid UTF-8 (stray continuation bytes,
// truncated or overlong sequences, surrogates, code points past U+10FFFF)
// becomes U+FFFD; a zero byte ends the text.
std::string RepairUtf8(std::string_view text);

// The longest prefix of valid UTF-8 text that has at most maxBytes bytes and
// does not split a character.
std::string BoundUtf8(std::string_view text, std::size_t maxBytes);

// Valid UTF-8 text with every control character (C0 such as CR, LF, TAB and
// ESC, DEL, and the C1 range U+0080..U+009F) replaced by a space. A title
// comes from outside; one with a line end in it would forge lines of the
// headless output and the log, break a server's status page, or split an
// HTTP request.
std::string ReplaceControls(std::string_view validUtf8);

// RepairUtf8, then ReplaceControls, then BoundUtf8 to kMaxSentTitleBytes.
// *repaired, *cut and *controls say whether that step changed the text (for a
// log line).
std::string PrepareTitle(std::string_view text, bool* repaired = nullptr, bool* cut = nullptr,
                         bool* controls = nullptr);

}  // namespace vantrel
