/*
 * Writes the capture device list for --list-inputs, one name and label per line, and builds the
 * error text for an unknown --input name.
 */
#include "app/input_list.hpp"

#include <ostream>

#include "pipeline/capture_devices.hpp"

namespace vantrel {

int PrintInputs(std::ostream& out) {
  for (const CaptureDeviceInfo& device : ListCaptureDevices()) out << device.name << '\t' << device.label << '\n';
  out.flush();
  return 0;
}

std::string UnknownInputText(const std::string& name) {
  return "there is no sound input named \"" + name + "\"; \"vantrel-pc --list-inputs\" lists the inputs";
}

}  // namespace vantrel
