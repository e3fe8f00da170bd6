// Renders the program's drawn icon as PNG files for the hicolor icon theme:
//   vantrel-render-icon OUTDIR SIZE...
// writes OUTDIR/SIZExSIZE/apps/vantrel-pc.png for each size, and, when built
// with Qt SVG, OUTDIR/scalable/apps/vantrel-pc.svg. Runs at build time under
// the offscreen platform, so the installed icon is the very icon the window
// shows.

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "ui/panel_artwork.hpp"

#ifdef VANTREL_ICON_SVG
#include <QSvgGenerator>

namespace {
// The drawing is proportional, so one size in user units serves every scale.
constexpr int kSvgUnits = 128;

bool WriteSvg(const QString& outDir) {
  const QString dir = outDir + QStringLiteral("/scalable/apps");
  if (!QDir().mkpath(dir)) return false;
  QSvgGenerator svg;
  svg.setFileName(dir + QStringLiteral("/vantrel-pc.svg"));
  svg.setSize(QSize(kSvgUnits, kSvgUnits));
  svg.setViewBox(QRect(0, 0, kSvgUnits, kSvgUnits));
  svg.setTitle(QStringLiteral("Vantrel-PC SE"));
  QPainter painter;
  if (!painter.begin(&svg)) return false;
  vantrel::PaintAppIcon(painter, kSvgUnits);
  return painter.end();
}
}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR SIZE...\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || size < 8 || size > 1024) {
      std::fprintf(stderr, "bad icon size: %s\n", argv[i]);
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
    if (!QDir().mkpath(dir)) {
      std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
      return 1;
    }
    const QString file = dir + QStringLiteral("/vantrel-pc.png");
    if (!vantrel::DrawAppIcon(static_cast<int>(size)).save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
#ifdef VANTREL_ICON_SVG
  if (!WriteSvg(outDir)) {
    std::fprintf(stderr, "cannot write the SVG icon\n");
    return 1;
  }
#endif
  return 0;
}
