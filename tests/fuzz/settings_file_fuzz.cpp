// Settings files arrive from anywhere: a drop, the command line, another
// copy's hand-over. Any bytes must either load or fail with one of the three
// format texts and leave the live settings alone; a record that loads writes
// back to bytes that load to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "settings/settings_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  CSettings record;
  std::string message;
  const int rc = ParseSettingsBytes(data, size, record, message);
  FUZZ_CHECK(rc == 0 || rc == 1);

  LiveSettings live;
  live.title = "unchanged";
  const LiveSettings before = live;
  std::string liveMessage;
  const int liveRc = ParseSettingsBytes(std::vector<std::uint8_t>(data, data + size), live, liveMessage);
  FUZZ_CHECK(liveRc == rc);

  if (rc != 0) {
    FUZZ_CHECK(message == kUnknownFileFormatVersionText || message == kUnexpectedEndOfFileText ||
               message == kUnknownFileFormatText);
    FUZZ_CHECK(liveMessage == message);
    FUZZ_CHECK(live == before);
    return 0;
  }
  FUZZ_CHECK(record.loaded == 1);
  FUZZ_CHECK(live.streamMethod >= 0 && live.streamMethod <= 6);

  const std::vector<std::uint8_t> again = SerializeSettings(record);
  CSettings back;
  FUZZ_CHECK(ParseSettingsBytes(again.data(), again.size(), back, message) == 0);
  FUZZ_CHECK(back == record);
  return 0;
}
