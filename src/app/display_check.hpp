#pragma once

#include <string>

namespace vantrel {

// Whether the window can open at all, decided before the GUI toolkit is
// started (its platform plugin aborts the process when there is no
// display). A platform chosen with QT_QPA_PLATFORM counts as available; so
// does a Wayland socket; an X display counts when its local socket exists
// or it names another host. Main thread, before any Qt object exists.
bool DisplayAvailable();

// What the program says when it is started for the window without a
// display: that none was found, and how to stream without one.
std::string NoDisplayText();

}  // namespace vantrel
