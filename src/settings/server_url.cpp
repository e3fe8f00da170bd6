/*
 * Splits an operator-typed server URL into scheme, host, port and path with plain text searches
 * and no validation. The other helpers take only what they need from that split: the host for
 * connecting and display, the scheme for TLS, and the leftovers for a log line.
 */
#include "settings/server_url.hpp"

#include "settings/text_convert.hpp"

namespace vantrel {

namespace {
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}
}  // namespace

ServerUrlParts ParseServerUrl(std::u16string_view url) {
  while (!url.empty() && IsBlank(url.front())) url.remove_prefix(1);
  while (!url.empty() && IsBlank(url.back())) url.remove_suffix(1);
  ServerUrlParts parts;
  if (const auto scheme = url.find(u"://"); scheme != std::u16string_view::npos) {
    parts.scheme = std::u16string(url.substr(0, scheme));
    url.remove_prefix(scheme + 3);
  }
  std::u16string_view rest;
  if (!url.empty() && url.front() == u'[') {
    const auto close = url.find(u']');
    // An unclosed bracket makes the whole remainder the host: "[::1" gives host "::1", with no
    // port or path.
    if (close == std::u16string_view::npos) {
      parts.host = std::u16string(url.substr(1));
      parts.ipv6 = true;
      return parts;
    }
    parts.host = std::u16string(url.substr(1, close - 1));
    parts.ipv6 = true;
    rest = url.substr(close + 1);
  } else {
    const auto slash = url.find(u'/');
    const std::u16string_view authority = url.substr(0, slash);
    const auto colon = authority.find(u':');
    // Example: "fe80::1/live" has two colons before the slash, so the host is "fe80::1" and the
    // path is "/live". "host:8000/live" has one colon, so it takes the else branch.
    if (colon != std::u16string_view::npos && authority.find(u':', colon + 1) != std::u16string_view::npos) {
      // Two colons or more before the path: a bare IPv6 literal.
      parts.host = std::u16string(authority);
      parts.ipv6 = true;
      rest = slash == std::u16string_view::npos ? std::u16string_view{} : url.substr(slash);
    } else {
      const auto end = url.find_first_of(u":/");
      parts.host = std::u16string(url.substr(0, end));
      rest = end == std::u16string_view::npos ? std::u16string_view{} : url.substr(end);
    }
  }
  if (!rest.empty() && rest.front() == u':') {
    const auto slash = rest.find(u'/');
    // Example: a rest of ":8000/live" gives port "8000" (slash at 5, so substr(1, 4)) and path
    // "/live"; ":8000" alone gives port "8000" and an empty path.
    parts.port = std::u16string(rest.substr(1, slash == std::u16string_view::npos ? rest.npos : slash - 1));
    rest = slash == std::u16string_view::npos ? std::u16string_view{} : rest.substr(slash);
  }
  parts.path = std::u16string(rest);
  return parts;
}

std::u16string ServerHostFromUrl(std::u16string_view url) { return ParseServerUrl(url).host; }

bool UrlWantsTls(std::u16string_view url) { return Lower(ParseServerUrl(url).scheme) == u"https"; }

std::u16string HostForDisplay(std::u16string_view host) {
  // Any colon is taken as an IPv6 literal: "::1" becomes "[::1]", while "example.com" comes back
  // unchanged.
  if (host.find(u':') == std::u16string_view::npos) return std::u16string(host);
  std::u16string out(1, u'[');
  out += host;
  out += u']';
  return out;
}

std::string IgnoredUrlParts(const ServerUrlParts& parts) {
  std::string out;
  auto add = [&out](const std::string& what) {
    if (!out.empty()) out += ", ";
    out += what;
  };
  const std::u16string scheme = Lower(parts.scheme);
  // No scheme, or http, https, rtsp or uvox in any letter case, passes silently. Any other scheme
  // is reported in the case it was typed.
  if (!scheme.empty() && scheme != u"http" && scheme != u"https" && scheme != u"rtsp" && scheme != u"uvox")
    add("scheme " + Utf16ToUtf8(parts.scheme));
  // Any port text is reported, even one equal to the "Port" setting, and so is an empty-looking
  // port such as the one "host:/x" yields? No: an empty port string is skipped, so "host:/x"
  // reports only the path.
  if (!parts.port.empty()) add("port " + Utf16ToUtf8(parts.port));
  // A lone "/" after the host says nothing.
  if (!parts.path.empty() && parts.path != u"/") add("path " + Utf16ToUtf8(parts.path));
  return out;
}

}  // namespace vantrel
