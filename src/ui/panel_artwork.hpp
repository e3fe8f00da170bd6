#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace vantrel {

// The program's icon, drawn at run time: a dark rounded square with a blue
// level bar and an amber signal wave. Main thread only (uses QPainter).
QPixmap DrawAppIcon(int size);
// The same drawing on any painter, in a square of `size` units from the
// origin (used to write the icon as SVG for the icon theme).
void PaintAppIcon(QPainter& painter, qreal size);
QIcon MakeAppIcon();

}  // namespace vantrel
