/*
 * Draws a label's text as several offset copies, for the 3D look and the trail, and sizes the
 * label to match. RunTextSteps holds the sequence of moves and text calls, and both measuring and
 * painting go through it, so the measured rectangle ends where the drawn one does. TextCall does
 * one step in either mode. SetCaption and Loaded fit the size first and add the margin after,
 * while paintEvent measures only when the text sits at the bottom or centre.
 */
#include "components/advanced_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace brennick {

// Settings are copied one by one because the owner must stay; a new setting has to be added here
// or SetFont3D drops it.
void TFont3D::Assign(const TFont3D& other) {
  enabled_ = other.enabled_;
  style_ = other.style_;
  highlight_ = other.highlight_;
  shadow_ = other.shadow_;
  repetition_ = other.repetition_;
  repetition_color_ = other.repetition_color_;
  repetition_width_ = other.repetition_width_;
}

// There is no form designer, so no setter repaints.
void TFont3D::SetEnabled(bool value) { enabled_ = value; }
void TFont3D::SetStyle(TFont3DStyle value) { style_ = value; }
void TFont3D::SetHighlight(QColor value) { highlight_ = value; }
void TFont3D::SetShadow(QColor value) { shadow_ = value; }
void TFont3D::SetRepetition(TFont3DRepeat value) { repetition_ = value; }
void TFont3D::SetRepetitionColor(QColor value) { repetition_color_ = value; }
void TFont3D::SetRepetitionWidth(std::int32_t value) { repetition_width_ = value; }

namespace {

// Centre wins over right when both are set. The vertical flag is fixed at top, because paintEvent
// moves the rectangle itself.
int QtTextFlags(int flags) {
  int qt_flags = Qt::AlignTop;
  if ((flags & kDtCenter) != 0) {
    qt_flags |= Qt::AlignHCenter;
  } else if ((flags & kDtRight) != 0) {
    qt_flags |= Qt::AlignRight;
  } else {
    qt_flags |= Qt::AlignLeft;
  }
  if ((flags & kDtWordBreak) != 0) qt_flags |= Qt::TextWordWrap;
  if ((flags & kDtExpandTabs) != 0) qt_flags |= Qt::TextExpandTabs;
  // Without either mnemonic flag Qt draws "&" as it is.
  if ((flags & kDtNoPrefix) == 0) qt_flags |= Qt::TextShowMnemonic;
  return qt_flags;
}

// One text call: draws `text` at `r`, or in measure mode sets r's size to the
// text's extent from r's top-left corner, as DrawText with DT_CALCRECT does.
void TextCall(QPainter* painter, const QFontMetrics& metrics, QRect& r, int flags,
              const QString& text, const QColor& color) {
  const int qt_flags = QtTextFlags(flags);
  if ((flags & kDtCalcRect) != 0) {
    const bool wrap = (flags & kDtWordBreak) != 0;
    const int placed = (qt_flags & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft;
    const QRect extent =
        metrics.boundingRect(QRect(r.left(), r.top(), wrap ? r.width() : 0, 0), placed, text);
    // Only the size is replaced: the position r was moved to by earlier steps stays and so counts
    // in the result.
    r.setSize(extent.size());
    return;
  }
  painter->setPen(color);
  painter->drawText(r, qt_flags, text);
}

}  // namespace

TAdvancedLabel::TAdvancedLabel(QWidget* parent)
    : QLabel(parent), font3d_(std::make_unique<TFont3D>(this)) {
  // The toolkit's labels start with top layout and plain text.
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextFormat(Qt::PlainText);
}

TAdvancedLabel::~TAdvancedLabel() = default;

void TAdvancedLabel::SetFont3D(const TFont3D& other) {
  font3d_->Assign(other);
  update();
}

void TAdvancedLabel::SetTransparent(bool value) {
  transparent_ = value;
  update();
}

void TAdvancedLabel::SetCaption(const QString& text) {
  setText(text);
  update();
  // The fit replaces the whole size, so a margin added before it would be lost.
  if (AutoSize) FitSizeToText();
  AddRepetitionMargin();
}

void TAdvancedLabel::Loaded() {
  if (AutoSize) FitSizeToText();
  AddRepetitionMargin();
}

// A negative width neither draws copies nor shrinks the label.
std::int32_t TAdvancedLabel::DrawnRepetitionWidth() const {
  return std::max<std::int32_t>(font3d_->RepetitionWidth(), 0);
}

void TAdvancedLabel::AddRepetitionMargin() {
  const int margin = 2 * DrawnRepetitionWidth();
  resize(width() + margin, height() + margin);
}

QRect TAdvancedLabel::MeasuredText() const {
  // With word wrap the current width is where the lines break, so the result depends on it. A null
  // painter works since measure mode does not touch it.
  QRect r(0, 0, width(), height());
  const int flags = kDtExpandTabs | (wordWrap() ? kDtWordBreak : 0) | kDtCalcRect;
  RunTextSteps(nullptr, QFontMetrics(font(), this), r, flags);
  return r;
}

void TAdvancedLabel::FitSizeToText() {
  const QRect r = MeasuredText();
  // Windows-style right and bottom edges: the trail of frOnHighLight counts.
  const QSize fitted(r.left() + r.width(), r.top() + r.height());
  int x = this->x();
  // Keeps the right edge in place: x 10 and width 100 fitted to 60 gives x 50, and both end at
  // 110.
  if ((alignment() & Qt::AlignRight) != 0) x += width() - fitted.width();
  setGeometry(x, y(), fitted.width(), fitted.height());
}

QSize TAdvancedLabel::sizeHint() const {
  if (!AutoSize) return QLabel::sizeHint();
  const QRect r = MeasuredText();
  const int margin = 2 * DrawnRepetitionWidth();
  return {r.left() + r.width() + margin, r.top() + r.height() + margin};
}

void TAdvancedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (!transparent_) {
    painter.setBrush(QBrush(palette().color(backgroundRole()), Qt::SolidPattern));
    painter.fillRect(rect(), painter.brush());
  }
  painter.setBrush(Qt::NoBrush);

  QRect r = rect();
  const Qt::Alignment align = alignment();
  int flags = kDtExpandTabs;
  if ((align & Qt::AlignRight) != 0) {
    flags |= kDtRight;
  } else if ((align & Qt::AlignHCenter) != 0) {
    flags |= kDtCenter;
  }
  if (wordWrap()) flags |= kDtWordBreak;

  const bool bottom = (align & Qt::AlignBottom) != 0;
  const bool centre = (align & Qt::AlignVCenter) != 0;
  if (bottom || centre) {
    // The measured rectangle itself is drawn into afterwards.
    DrawLabelText(painter, r, flags | kDtCalcRect);
    // In a label 100 high, text ending at 20 leaves 80: bottom moves it down 80, centre 40.
    const int room = height() - (r.top() + r.height());
    r.translate(0, bottom ? room : room / 2);
  }
  DrawLabelText(painter, r, flags);
}

void TAdvancedLabel::DrawLabelText(QPainter& painter, QRect& r, int flags) {
  painter.setFont(font());
  RunTextSteps(&painter, QFontMetrics(font(), painter.device()), r, flags);
}

void TAdvancedLabel::RunTextSteps(QPainter* painter, const QFontMetrics& metrics, QRect& r,
                                  int flags) const {
  QString t = text();
  // A space stands in for text that would show nothing, so that a line's height is still measured.
  if ((flags & kDtCalcRect) != 0 && (t.isEmpty() || (ShowAccelChar && t == QLatin1String("&")))) {
    t += QLatin1Char(' ');
  }
  if (!ShowAccelChar) flags |= kDtNoPrefix;
  const auto draw = [&](const QColor& color) { TextCall(painter, metrics, r, flags, t, color); };

  // A disabled label skips trail and style: a light copy one pixel down and right lies under the
  // dark text.
  if (!isEnabled()) {
    // clBtnHighlight and clBtnShadow are Light and Dark: Qt's own Windows
    // palette fills those two roles from these two system colours.
    r.translate(1, 1);
    draw(palette().color(QPalette::Light));
    r.translate(-1, -1);
    draw(palette().color(QPalette::Dark));
    return;
  }

  const TFont3D& f = *font3d_;
  if (f.Enabled()) {
    const int width = DrawnRepetitionWidth();
    // With width 3 the copies lie at 1, 2 and 3 pixels down and right. frOnShadow goes back to 0,
    // so the text starts the trail; frOnHighLight stays at 3, so the text ends it.
    if (f.Repetition() != TFont3DRepeat::frNone) {
      for (int i = 0; i < width; ++i) {
        r.translate(1, 1);
        draw(f.RepetitionColor());
      }
      if (f.Repetition() == TFont3DRepeat::frOnShadow) r.translate(-width, -width);
    }
    // The moves of each style add up to zero, as in fsInset with -1, +2, -1. Otherwise the final
    // text, and the measured rectangle with it, would shift.
    switch (f.Style()) {
      case TFont3DStyle::fsInset:
        r.translate(-1, -1);
        draw(f.Highlight());
        r.translate(2, 2);
        draw(f.Shadow());
        r.translate(-1, -1);
        break;
      case TFont3DStyle::fsOnlyHighlight:
        r.translate(-1, -1);
        draw(f.Highlight());
        r.translate(1, 1);
        break;
      case TFont3DStyle::fsOnlyShadow:
        r.translate(1, 1);
        draw(f.Shadow());
        r.translate(-1, -1);
        break;
      case TFont3DStyle::fsOutLineShadow:
        r.translate(-1, -1);
        draw(f.Shadow());
        r.translate(0, 2);
        draw(f.Shadow());
        r.translate(2, -2);
        draw(f.Shadow());
        r.translate(0, 2);
        draw(f.Shadow());
        r.translate(-1, -1);
        break;
      // The same moves as fsInset with the two colours swapped.
      case TFont3DStyle::fsRaised:
        r.translate(-1, -1);
        draw(f.Shadow());
        r.translate(2, 2);
        draw(f.Highlight());
        r.translate(-1, -1);
        break;
    }
  }
  // Comes last so that the text covers the copies beneath it.
  draw(palette().color(foregroundRole()));
}

}  // namespace brennick
