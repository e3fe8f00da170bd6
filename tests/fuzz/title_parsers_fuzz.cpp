// libFuzzer target for the title parsers: the first byte picks the parser,
// the rest is its input, in a heap buffer of exactly that size so any read
// past it trips AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/title_parsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<char> input(data + 1, data + size);
  const std::string_view text(input.data(), input.size());
  switch (data[0] % 5) {
    case 0:
      (void)vantrel::ParseSerialRecord(text, vantrel::kMetadataSerialSimian);
      break;
    case 1:
      (void)vantrel::ParseSerialRecord(text, vantrel::kMetadataSerialNexgen);
      break;
    case 2:
      (void)vantrel::ParseHttpStatusResponse(text);
      break;
    case 3: {
      std::string title;
      (void)vantrel::ParseTcpRecord(text, title);
      break;
    }
    default:
      (void)vantrel::DecodeTitleFile(text);
      break;
  }
  return 0;
}
