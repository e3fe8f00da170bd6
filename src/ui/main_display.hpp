#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace vantrel {

// Colours of the front panel.
inline const QColor kPanelColour{50, 50, 50};
inline const QColor kStatusLineColour{70, 70, 70};
inline const QColor kIdleTextColour{90, 90, 90};
inline const QColor kLabelTextColour{140, 140, 140};
inline const QColor kLiveTextColour{180, 180, 190};
inline const QColor kRunningTextColour{51, 176, 255};
inline const QColor kStatusTextColour{255, 204, 0};

// A field of the front panel: a filled rectangle in its background colour on
// which subclasses draw their texts. Used directly it is the dark panel behind
// the other fields. Every paint renders into one off-screen pixmap first and
// puts it on screen in one go. Only draws; takes no input. Main thread only.
class CMainDisplay : public QWidget {
  Q_OBJECT

 public:
  explicit CMainDisplay(const QColor& background, QWidget* parent = nullptr);

  // A font by face name and size in tenths of a point; where the face is not
  // installed the first installed of `fallbacks`, else a plain sans-serif
  // face, stands in.
  void SetPointFont(const QString& face, int tenthsOfPoint, int weight = QFont::Normal,
                    const QStringList& fallbacks = {});
  const QFont& DisplayFont() const { return font_; }

  void SetTextColour(const QColor& colour);
  const QColor& TextColour() const { return textColour_; }
  const QColor& Background() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Draws the texts onto the already filled off-screen picture.
  virtual void DrawContent(QPainter& painter);
  // Draws `text` with the top of its line at (x, y), as a text cell is placed.
  void DrawTextAt(QPainter& painter, int x, int y, const QString& text) const;

 private:
  QColor background_;
  QFont font_;
  QColor textColour_ = kIdleTextColour;
  QPixmap picture_;  // the off-screen picture, kept while the size stays
};

}  // namespace vantrel
