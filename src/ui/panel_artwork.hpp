#pragma once

#include <QIcon>
#include <QPixmap>

namespace vantrel {

// The program's icon, drawn at run time: a dark rounded square with a blue
// level bar and an amber signal wave. Main thread only (uses QPainter).
QPixmap DrawAppIcon(int size);
QIcon MakeAppIcon();

}  // namespace vantrel
