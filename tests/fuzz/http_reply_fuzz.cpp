// A server's reply to a source login or SOURCE/POST request, byte by byte as
// the connection reads it: the reader never holds more than its buffer, a
// complete block ends with the empty line, an overlong one is refused, and
// the judges answer 0 or -2 for any text, zero bytes included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "http_out/source_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  using State = ReplyBlockReader::State;
  ReplyBlockReader reader;
  for (std::size_t i = 0; i < size; ++i) {
    const State state = reader.Add(static_cast<char>(data[i]));
    const std::string_view text = reader.Text();
    FUZZ_CHECK(text.size() < static_cast<std::size_t>(ReplyBlockReader::kCapacity));
    FUZZ_CHECK(state == reader.state());
    if (state == State::kComplete) {
      FUZZ_CHECK(text.size() >= 4 && text.substr(text.size() - 4) == "\r\n\r\n");
      FUZZ_CHECK(text.substr(0, text.size() - 1).find("\r\n\r\n") == std::string_view::npos);
      const int ok = JudgeOkReply(text);
      FUZZ_CHECK(ok == 0 || ok == -2);
      const int cont = JudgeContinueReply(text);
      FUZZ_CHECK(cont == 0 || cont == -2);
      // Further bytes are ignored until the block is cleared.
      FUZZ_CHECK(reader.Add('x') == State::kComplete && reader.Text().size() == text.size());
      reader.Clear();
      FUZZ_CHECK(reader.Text().empty() && reader.state() == State::kMore);
    } else if (state == State::kOverflow) {
      FUZZ_CHECK(text.size() == static_cast<std::size_t>(ReplyBlockReader::kCapacity) - 1);
      reader.Clear();
    }
  }
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const int ok = JudgeOkReply(raw);
  FUZZ_CHECK(ok == 0 || ok == -2);
  const int cont = JudgeContinueReply(raw);
  FUZZ_CHECK(cont == 0 || cont == -2);
  return 0;
}
