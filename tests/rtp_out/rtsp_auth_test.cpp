/*
 * Checks the RTSP authentication helpers: building digest responses and client Authorization
 * lines, pulling Digest and Basic credentials out of a request, and the server-side checks.
 * DigestResponse takes the "user:realm:password" text, the "method:uri" text and the nonce, and
 * returns the hash as lower-case hex. The parsers only overwrite an output they find, so each case
 * starts its outputs at "-" to tell unset from empty.
 */
#include "rtp_out/rtsp_auth.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/text_codec.hpp"

namespace vantrel {
namespace {

// A published test vector: the response must come out as the 32-character hex text given here.
TEST(RtspAuthTest, DigestResponseMatchesRfc2069Example) {
  EXPECT_EQ(DigestResponse("Mufasa:testrealm@host.com:CircleOfLife", "GET:/dir/index.html",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093"),
            "1949323746fe6a43ef61f9606e7febea");
}

TEST(RtspAuthTest, AuthorizationLine) {
  // Credentials, realm and nonce go into one header line ended by CRLF. The response hashes the
  // method with the uri.
  EXPECT_EQ(DigestAuthorizationLine("ANNOUNCE", "ann", "secret", "R1", "N1", "rtsp://127.0.0.1:8554/stream.sdp"),
            "Authorization: Digest username=\"ann\", realm=\"R1\", nonce=\"N1\", "
            "uri=\"rtsp://127.0.0.1:8554/stream.sdp\", response=\"28f8ace08b807ec57178870b6c66a534\"\r\n");
  struct Case {
    const char *user, *password, *realm, *nonce;
  };
  // Any empty one of user, password, realm or nonce gives an empty line, so no Authorization
  // header is sent.
  for (const Case& c :
       {Case{"", "p", "r", "n"}, Case{"u", "", "r", "n"}, Case{"u", "p", "", "n"}, Case{"u", "p", "r", ""}}) {
    EXPECT_EQ(DigestAuthorizationLine("SETUP", c.user, c.password, c.realm, c.nonce, "rtsp://h:1/s"), "");
  }
}

TEST(RtspAuthTest, ParseDigestAuthorization) {
  struct Case {
    const char* request;
    const char *username, *response, *uri;
  };
  const Case cases[] = {
      {"DESCRIBE rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Digest username=\"ann\", realm=\"r\", "
       "nonce=\"n\", uri=\"rtsp://h/s\", response=\"abc\"\r\n\r\n",
       "ann", "abc", "rtsp://h/s"},
      // Header name and scheme in capitals; the value keeps its case.
      {"DESCRIBE x RTSP/1.0\r\nAUTHORIZATION: DIGEST username=\"Ann\", response=\"R\"\r\n\r\n", "Ann", "R", "-"},
      // An empty first value does not end the list.
      {"X\r\nAuthorization: Digest realm=\"\", username=\"bob\", uri=\"u\"\r\n", "bob", "-", "u"},
      // Names are compared exactly.
      {"X\r\nAuthorization: Digest Username=\"bob\", response=\"r\"\r\n", "-", "r", "-"},
      // A parameter that is not quoted ends the parse.
      {"X\r\nAuthorization: Digest algorithm=MD5, username=\"bob\"\r\n", "-", "-", "-"},
      // Only the Digest scheme counts.
      {"X\r\nAuthorization: Basic YW5uOnB3\r\n", "-", "-", "-"},
      {"X\r\nCSeq: 1\r\n\r\n", "-", "-", "-"},
      // The list ends at the end of the line.
      {"X\r\nAuthorization: Digest username=\"a\"\r\nX-Other: uri=\"zzz\"\r\n", "a", "-", "-"},
  };
  for (const Case& c : cases) {
    std::string username = "-", response = "-", uri = "-";
    // Each request is parsed on its own; a field the case does not name must stay "-".
    ParseDigestAuthorization(c.request, username, response, uri);
    EXPECT_EQ(username, c.username) << c.request;
    EXPECT_EQ(response, c.response) << c.request;
    EXPECT_EQ(uri, c.uri) << c.request;
  }
}

TEST(RtspAuthTest, ParseBasicAuthorization) {
  struct Case {
    const char* request;
    const char* token;
  };
  const Case cases[] = {
      {"DESCRIBE x RTSP/1.0\r\nAuthorization: Basic YW5uOnB3\r\nCSeq: 2\r\n\r\n", "YW5uOnB3"},
      {"DESCRIBE x RTSP/1.0\r\nauthorization: BASIC QWxhZGRpbg==\r\n\r\n", "QWxhZGRpbg=="},
      {"DESCRIBE x RTSP/1.0\r\nAuthorization: Basic YW5u", "YW5u"},  // no CR: to the end
      {"DESCRIBE x RTSP/1.0\r\nCSeq: 2\r\n\r\n", "-"},
  };
  for (const Case& c : cases) {
    std::string token = "-";
    // The token is taken as written, without decoding, up to the CR or the end of the text; the
    // header name and scheme match in any case.
    ParseBasicAuthorization(c.request, token);
    EXPECT_EQ(token, c.token) << c.request;
  }
}

TEST(RtspAuthTest, ServerChecks) {
  const std::string nonce = MakeNonce();
  // A nonce is 32 lower-case hex characters, and two calls give different ones.
  ASSERT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(MakeNonce(), nonce);

  const std::string uri = "rtsp://192.0.2.1:554/stream.sdp";
  // The expected response as a client would compute it for DESCRIBE, using the server's own realm.
  const std::string good = DigestResponse(std::string("ann:") + kServerRealm + ":pw", "DESCRIBE:" + uri, nonce);
  // The arguments are the server's user, password and nonce, followed by the user, response and
  // uri from the request.
  EXPECT_TRUE(CheckServerDigest("ann", "pw", nonce, "ann", good, uri));
  // The user name compares exactly, so a different case fails, as do a wrong password and a
  // different nonce.
  EXPECT_FALSE(CheckServerDigest("ann", "pw", nonce, "Ann", good, uri));
  EXPECT_FALSE(CheckServerDigest("ann", "pw2", nonce, "ann", good, uri));
  EXPECT_FALSE(CheckServerDigest("ann", "pw", MakeNonce(), "ann", good, uri));
  // A request with no credentials at all fails.
  EXPECT_FALSE(CheckServerDigest("ann", "pw", nonce, "", "", ""));

  // The Basic token is the Base64 of "user:password". The shorter inputs show one and two padding
  // characters.
  EXPECT_EQ(ExpectedBasicToken("Aladdin", "open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
}

}  // namespace
}  // namespace vantrel
