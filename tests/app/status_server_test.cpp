#include "app/status_server.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(StatusServer, ListenAddressIsLoopbackUnlessNamed) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"9100", true, "127.0.0.1", 9100},
      {"0.0.0.0:9100", true, "0.0.0.0", 9100},
      {"192.0.2.7:1", true, "192.0.2.7", 1},
      {"[::1]:65535", true, "::1", 65535},
      {"[::]:9100", true, "::", 9100},
      {"localhost:8080", true, "localhost", 8080},
      {"0", false, "", 0},
      {"65536", false, "", 0},
      {"9100x", false, "", 0},
      {":9100", false, "", 0},
      {"::1:9100", false, "", 0},
      {"[::1]9100", false, "", 0},
      {"host:", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    const auto where = ParseListenAddress(c.text);
    EXPECT_EQ(where.has_value(), c.ok) << c.text;
    // A refused text has no host or port to compare; a wrong verdict was already reported above.
    if (!where || !c.ok) continue;
    EXPECT_EQ(where->host, c.host) << c.text;
    EXPECT_EQ(where->port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace vantrel
