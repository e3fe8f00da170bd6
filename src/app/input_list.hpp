#pragma once

#include <iosfwd>
#include <string>

namespace vantrel {

// --list-inputs: one input a line, its name, a tab and its description, in
// the order the Audio page offers them. Returns the exit code (0).
int PrintInputs(std::ostream& out);

// The operator's text for an --input name this machine does not have.
std::string UnknownInputText(const std::string& name);

}  // namespace vantrel
