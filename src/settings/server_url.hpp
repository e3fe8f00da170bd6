#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// The "URL" setting as an operator types it, taken apart. The outputs use
// only the host; the port and the mount come from the "Port" and "Filename"
// settings, so whatever else the URL carries is reported as ignored.
// Pure; any thread.
struct ServerUrlParts {
  std::u16string scheme;  // text before "://", empty when there is none
  std::u16string host;    // without brackets for an IPv6 literal
  std::u16string port;    // text after the host's ":" (without it), up to "/"
  std::u16string path;    // from the first "/" after the host on
  bool ipv6 = false;      // host is an IPv6 literal
};

// Blanks around the text are dropped. Everything up to the first "://" is
// the scheme. The host is then the text up to the first ":" or "/"; an IPv6
// literal is written in brackets ("[::1]:8000"), or bare when it is all there
// is before the first "/" ("::1").
ServerUrlParts ParseServerUrl(std::u16string_view url);

// True for a URL whose scheme is https (any letter case): the HTTP-family
// outputs then speak TLS.
bool UrlWantsTls(std::u16string_view url);

// The host for connecting: ParseServerUrl(url).host.
std::u16string ServerHostFromUrl(std::u16string_view url);

// The host as it goes into an address text: "[::1]" for an IPv6 literal.
std::u16string HostForDisplay(std::u16string_view host);

// What of the URL the outputs do not use, for one log line ("scheme ftp,
// port 9000, path /live"); empty when the URL is a plain host with one of
// the schemes the outputs expect (http, rtsp, uvox) or none.
std::string IgnoredUrlParts(const ServerUrlParts& parts);

}  // namespace vantrel
