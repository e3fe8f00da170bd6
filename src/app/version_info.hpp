#pragma once

#include <string>

namespace vantrel {

// The program's own version ("2.0.0"), set by the build.
std::string ProgramVersion();
// The AAC encoder library's name and version ("fdk-aac 4.0.0"). The window
// and the command line both ask here, so neither needs the library itself.
std::string EncoderLibraryText();
// What --version prints: the program and its version on the first line, the
// encoder library on the second.
std::string VersionText();

}  // namespace vantrel
