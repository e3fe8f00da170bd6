// The adapter's own logic against a scripted stand-in for the library.
#include <gtest/gtest.h>

#include <deque>

#include "pipeline/encoder_adapter.hpp"
#include "test_support.hpp"

namespace vantrel {
namespace {

// Each Encode call takes the next step: bytes consumed and bytes produced.
class ScriptedCodec : public AacCodec {
 public:
  // One scripted reply: how many input bytes the codec claims to take, how many output bytes it
  // writes, and its return code.
  struct Step {
    int consume;
    int produce;
    int result = 0;
  };
  // Consumed front to back, one step per Encode call; once the script is empty, Encode returns -1.
  std::deque<Step> steps;
  // Records the inputBytes of every Encode call, which shows how the adapter feeds the remainder
  // back.
  std::vector<int> inputsSeen;
  std::vector<std::uint8_t> config = {0x12, 0x10};
  int configBits = 16;

  int Open(int, int, int) override { return 0; }
  int SetParameters(const EncodingParams&) override { return 0; }
  int SetTransportType(int) override { return 0; }
  int GetSpecificConfig(std::uint8_t* buffer, int, int& bits, int) override {
    std::copy(config.begin(), config.end(), buffer);
    bits = configBits;
    return 0;
  }
  int SetQuality(int) override { return 0; }
  int GetInputSize(int& bytes) override {
    bytes = 4096;
    return 0;
  }
  // The consumed count is clipped to the input offered. The output is filled with 0, 1, 2, … so
  // that only its size matters to the tests.
  int Encode(const std::uint8_t*, int inputBytes, int& consumed, std::uint8_t* out, int& outBytes) override {
    inputsSeen.push_back(inputBytes);
    if (steps.empty()) return -1;
    const Step s = steps.front();
    steps.pop_front();
    consumed = std::min(s.consume, inputBytes);
    for (int i = 0; i < s.produce; ++i) out[i] = static_cast<std::uint8_t>(i);
    outBytes = s.produce;
    return s.result;
  }
};

struct Rig {
  test::RecordingSink sink;
  // Raw pointer taken before ownership moves into the adapter; it stays valid only while adapter
  // lives.
  ScriptedCodec* codec;
  std::unique_ptr<EncoderAdapter> adapter;
  explicit Rig(bool withSink = true) {
    auto c = std::make_unique<ScriptedCodec>();
    codec = c.get();
    // withSink false passes no sink, so produced output has nowhere to go.
    adapter = std::make_unique<EncoderAdapter>(44100, 2, 16, withSink ? &sink : nullptr, std::move(c));
  }
};

TEST(EncoderAdapterLogicTest, PartialConsumptionLoopsWithTheRest) {
  Rig r;
  // 4096 bytes are offered. The first step takes 1000 with no output, then the remaining 3096 are
  // taken with 200 bytes out: two calls and one frame.
  r.codec->steps = {{1000, 0}, {3096, 200}};
  std::vector<std::uint8_t> pcm(4096);
  EXPECT_TRUE(r.adapter->Encode(pcm.data(), 4096));
  EXPECT_EQ(r.codec->inputsSeen, (std::vector<int>{4096, 3096}));
  ASSERT_EQ(r.sink.frames.size(), 1u);
  EXPECT_EQ(r.sink.frames[0].size(), 200u);
}

TEST(EncoderAdapterLogicTest, RefusedWriteStopsAtOnceAndDropsTheRest) {
  Rig r;
  r.sink.rejectAt = 1;
  r.codec->steps = {{1000, 50}, {3096, 60}};
  std::vector<std::uint8_t> pcm(4096);
  // The first step produces 50 bytes and the sink refuses them, so the adapter returns false
  // without offering the remaining 3096 bytes.
  EXPECT_FALSE(r.adapter->Encode(pcm.data(), 4096));
  EXPECT_EQ(r.codec->inputsSeen.size(), 1u);
  EXPECT_EQ(r.sink.writes, 1);
}

TEST(EncoderAdapterLogicTest, WithoutASinkOutputIsDropped) {
  Rig r(false);
  r.codec->steps = {{4096, 300}};
  std::vector<std::uint8_t> pcm(4096);
  // Output with no sink is discarded, yet Encode still reports success.
  EXPECT_TRUE(r.adapter->Encode(pcm.data(), 4096));
  EXPECT_EQ(r.sink.writes, 0);
}

TEST(EncoderAdapterLogicTest, EncodeErrorAndStuckEncoderFail) {
  std::vector<std::uint8_t> pcm(4096);
  Rig failing;
  failing.codec->steps = {{0, 0, -1}};
  EXPECT_FALSE(failing.adapter->Encode(pcm.data(), 4096));
  Rig stuck;
  // A step that takes nothing and produces nothing ends the call as a failure after one codec call
  // instead of looping.
  stuck.codec->steps = {{0, 0}, {0, 0}};
  EXPECT_FALSE(stuck.adapter->Encode(pcm.data(), 4096));
  EXPECT_EQ(stuck.codec->inputsSeen.size(), 1u);
}

TEST(EncoderAdapterLogicTest, ConfigHexRoundsBitsUpToWholeBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    int bits;
    int transport;
    std::string hex;
  };
  // 13 bits still need two bytes and 17 bits need three. For ADTS the text is empty whatever the
  // codec reports.
  const Case cases[] = {
      {{0x12, 0x10}, 16, kTransportRaw, "1210"},
      {{0x12, 0x10}, 13, kTransportRaw, "1210"},
      {{0xAB, 0xCD, 0xE0}, 17, kTransportLatm, "ABCDE0"},
      {{0x12, 0x10}, 16, kTransportAdts, ""},
  };
  for (const Case& c : cases) {
    Rig r;
    r.codec->config = c.bytes;
    r.codec->configBits = c.bits;
    EXPECT_TRUE(r.adapter->SetTransportType(c.transport));
    EXPECT_EQ(r.adapter->ConfigHex(), c.hex) << c.bits << " bits";
  }
}

}  // namespace
}  // namespace vantrel
