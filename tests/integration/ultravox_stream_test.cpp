/*
 * Runs the program headless against a local Ultravox test server that checks credentials, with a
 * test tone as input and titles from the command line and from a written line. It then checks the
 * request line, the XML metadata messages and the audio. The audio payloads are joined into an
 * ADTS file, which must probe as AAC at 44100 Hz in stereo and carry a tone within 15 Hz of 1000
 * Hz.
 */
#include <gtest/gtest.h>

#include "http_out/ultravox_test_server.hpp"
#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

TEST(UltravoxStream, HeadlessBroadcastReachesTheReceiverAsAudioAndTitles) {
  TempDir dir;
  UltravoxTestServer::Options options;
  options.checkCredentials = true;
  options.uid = "broadcaster";
  options.token = "t0ken&more";
  UltravoxTestServer server(options);
  ASSERT_TRUE(server.ok());

  Process program;
  ASSERT_TRUE(program.Start(
      {ProgramPath().string(), "--headless", "--input", "tone", "--set", "Stream Method=6", "--set",
       "URL=uvox://127.0.0.1", "--set", "Port=" + std::to_string(server.port()), "--set", "User=broadcaster", "--set",
       "Pass=t0ken&more", "--set", "Filename=stream/1", "--set", "Title=First <Title> & Co"},
      dir.path() / "program.out", IsolatedEnv(dir.path() / "home"), true));
  // The stream must open with a POST to the path given as Filename; if no request arrives in time,
  // the program's output is printed to explain why.
  ASSERT_TRUE(server.WaitForRequest(15000)) << program.Output();
  EXPECT_FALSE(server.refusedLast()) << server.request();
  EXPECT_EQ(server.request().rfind("POST /stream/1 HTTP/1.1\r\n", 0), 0u) << server.request();

  // Waiting for 200 messages first puts the stream well under way before the title line is written
  // to the program.
  ASSERT_TRUE(server.WaitForMessages(200, 20000)) << program.Output();
  ASSERT_TRUE(program.WriteLine("Artist - Song"));
  EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] {
    for (const auto& m : server.messages())
      if (m.IsXmlMetadata() && m.MetadataText().find("<artist>Artist - Song</artist>") != std::string::npos)
        return true;
    return false;
  }));
  // The program must exit with status 0 after SIGTERM, and the server must have found no framing
  // errors in anything it received.
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0) << program.Output();
  EXPECT_EQ(server.framingErrors(), 0);

  std::string adts;
  bool firstTitle = false;
  for (const auto& m : server.messages()) {
    // Joining the audio payloads in arrival order rebuilds the ADTS stream that Probe and
    // MeasureTone read back from a file.
    if (m.IsAudio()) adts.append(m.payload.begin(), m.payload.end());
    // The command-line title must arrive XML-escaped, with <, > and & written as entity
    // references.
    if (m.IsXmlMetadata() && m.MetadataText().find("First &lt;Title&gt; &amp; Co") != std::string::npos)
      firstTitle = true;
  }
  EXPECT_TRUE(firstTitle);
  const fs::path file = dir.path() / "heard.aac";
  WriteFileText(file, adts);
  const StreamInfo info = Probe(file, dir.path() / "probe.out");
  EXPECT_EQ(info.codecName, "aac");
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_NEAR(MeasureTone(file, 44100, dir.path()).frequencyHz, 1000.0, 15.0);
}

}  // namespace
}  // namespace vantrel::testing
