#include "window/window_look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

namespace brennick {
namespace {

// Qt keeps this many pixels free on either side of a line edit's text.
constexpr int kLineEditInnerMargin = 2;

int Advance(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Below this many pixels, or narrower than this stretch (in percent of
// the font's own width), digits run together on screen.
constexpr int kSmallestFigureSize = 8;
constexpr int kNarrowestStretch = 70;
constexpr int kStretchStep = 5;

// The largest pixel size, from `font`'s own down to the smallest that
// reads, at which `fits` holds; at that smallest size, the widest stretch
// that fits. Past that, `or_smaller` goes on to smaller sizes so that the
// text is whole (a panel, which cannot scroll, showing a 64-bit figure);
// else the smallest, narrowest font that reads is the answer.
template <typename Fits>
QFont LargestFitting(const QFont& font, bool or_smaller, Fits fits) {
  QFont fitting = font;
  fitting.setStretch(QFont::Unstretched);
  const int smallest = std::min(font.pixelSize(), kSmallestFigureSize);
  int size = font.pixelSize();
  for (; size > smallest && !fits(fitting); --size) fitting.setPixelSize(size - 1);
  for (int stretch = QFont::Unstretched - kStretchStep;
       stretch >= kNarrowestStretch && !fits(fitting); stretch -= kStretchStep) {
    fitting.setStretch(stretch);
  }
  for (; or_smaller && size > 1 && !fits(fitting); --size) fitting.setPixelSize(size - 1);
  return fitting;
}

}  // namespace

QFont WindowFont() {
  const QStringList families = QFontDatabase::families();
  QString family = QStringLiteral("MS Sans Serif");
  if (!families.contains(family)) family = QStringLiteral("Liberation Sans");
  QFont font(family);
  font.setPixelSize(11);
  return font;
}

void ApplyWindowLook(QApplication& app) {
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());
  }
  QApplication::setFont(WindowFont());
  (void)app;
}

QFont FittingFont(const QFont& font, const QString& text, int width) {
  return LargestFitting(font, true, [&](const QFont& f) { return Advance(f, text) <= width; });
}

int LineEditTextWidth(const QLineEdit& edit) {
  // The frame as the edit's own paint asks the style for it.
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = edit.contentsRect();
  option.lineWidth =
      edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit) -
                         edit.textMargins();
  return contents.width() - 2 * kLineEditInnerMargin;
}

int LineEditTextNeed(const QFont& font, const QString& text) {
  // The edit scrolls once the cursor behind the last character would leave
  // the text area; the ink of the text's own glyphs must stay inside too.
  const QFontMetrics metrics(font);
  const QRect ink = metrics.boundingRect(text);
  return std::max({Advance(font, text) + 1, ink.right() + 1, 0}) + std::max(0, -ink.left());
}

void FitLineEditText(QLineEdit& edit, const QFont& font) {
  const QString text = edit.text();
  edit.setTextMargins(0, 0, 0, 0);
  if (LineEditTextNeed(font, text) > LineEditTextWidth(edit)) {
    // The frame stays clear: the margins are the edit's own, inside it.
    edit.setTextMargins(-kLineEditInnerMargin, 0, -kLineEditInnerMargin, 0);
  }
  const int width = LineEditTextWidth(edit);
  // An edit scrolls: a number too long to read whole shows its digits
  // around the cursor rather than all of them too small to read.
  edit.setFont(LargestFitting(font, false,
                              [&](const QFont& f) { return LineEditTextNeed(f, text) <= width; }));
}

}  // namespace brennick
