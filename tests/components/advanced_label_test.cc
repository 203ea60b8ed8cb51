#include "components/advanced_label.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brennick {
namespace {

// Distinct colours, so each pixel tells which draw put it there.
const QColor kText(0, 0, 255);
const QColor kHighlight(255, 0, 0);
const QColor kShadow(0, 160, 0);
const QColor kRepetition(255, 0, 255);
const QColor kLight(255, 200, 0);
const QColor kDark(0, 200, 200);
const QColor kBackground(240, 240, 240);

const QRect kTextRect(12, 12, 32, 32);

QFont PixelFont() {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setPixelSize(13);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

void Prepare(TAdvancedLabel& label, const QString& text) {
  label.setFont(PixelFont());
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, kText);
  palette.setColor(QPalette::Light, kLight);
  palette.setColor(QPalette::Dark, kDark);
  palette.setColor(QPalette::Window, kBackground);
  label.setPalette(palette);
  label.setText(text);
  TFont3D& f = label.Font3D();
  f.SetHighlight(kHighlight);
  f.SetShadow(kShadow);
  f.SetRepetitionColor(kRepetition);
}

// Qt's layout height of one line, which text extents use.
int LineHeight() {
  return QFontMetrics(PixelFont())
      .boundingRect(QRect(), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("I"))
      .height();
}

QImage WhiteImage() {
  QImage image(56, 56, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// What one plain draw of `text` covers, independent of the label.
std::vector<QPoint> TextPixels(const QString& text) {
  QImage image = WhiteImage();
  {
    QPainter painter(&image);
    painter.setFont(PixelFont());
    painter.setPen(Qt::black);
    painter.drawText(kTextRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text);
  }
  std::vector<QPoint> pixels;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != Qt::white) pixels.emplace_back(x, y);
    }
  }
  return pixels;
}

struct Draw {
  int dx;
  int dy;
  QColor color;
};

// The image that the given draws of `text` in this order make.
QImage Expected(const QString& text, const std::vector<Draw>& draws) {
  QImage image = WhiteImage();
  const std::vector<QPoint> pixels = TextPixels(text);
  for (const Draw& d : draws) {
    for (const QPoint& p : pixels) image.setPixelColor(p + QPoint(d.dx, d.dy), d.color);
  }
  return image;
}

std::string FirstDifference(const QImage& actual, const QImage& expected) {
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      if (actual.pixelColor(x, y) != expected.pixelColor(x, y)) {
        return "at (" + std::to_string(x) + ", " + std::to_string(y) + ") drawn " +
               actual.pixelColor(x, y).name().toStdString() + ", expected " +
               expected.pixelColor(x, y).name().toStdString();
      }
    }
  }
  return "";
}

QRect BoundingBox(const QImage& image, const QColor& color) {
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == color) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

using S = TFont3DStyle;
using R = TFont3DRepeat;

struct DrawCase {
  const char* name;
  bool label_enabled;
  bool effect_enabled;
  TFont3DStyle style;
  TFont3DRepeat repetition;
  int width;
  std::vector<Draw> draws;
  QPoint moved;  // where r ends, relative to where it started
};

const std::vector<Draw> kOutline = {
    {-1, -1, kShadow}, {-1, 1, kShadow}, {1, -1, kShadow}, {1, 1, kShadow}, {0, 0, kText}};

const DrawCase kDrawCases[] = {
    {"Inset",
     true,
     true,
     S::fsInset,
     R::frNone,
     0,
     {{-1, -1, kHighlight}, {1, 1, kShadow}, {0, 0, kText}},
     {0, 0}},
    {"OnlyHighlight",
     true,
     true,
     S::fsOnlyHighlight,
     R::frNone,
     0,
     {{-1, -1, kHighlight}, {0, 0, kText}},
     {0, 0}},
    {"OnlyShadow",
     true,
     true,
     S::fsOnlyShadow,
     R::frNone,
     0,
     {{1, 1, kShadow}, {0, 0, kText}},
     {0, 0}},
    {"OutLineShadow", true, true, S::fsOutLineShadow, R::frNone, 0, kOutline, {0, 0}},
    {"Raised",
     true,
     true,
     S::fsRaised,
     R::frNone,
     0,
     {{-1, -1, kShadow}, {1, 1, kHighlight}, {0, 0, kText}},
     {0, 0}},
    {"OnShadowWidth3",
     true,
     true,
     S::fsOnlyHighlight,
     R::frOnShadow,
     3,
     {{1, 1, kRepetition},
      {2, 2, kRepetition},
      {3, 3, kRepetition},
      {-1, -1, kHighlight},
      {0, 0, kText}},
     {0, 0}},
    {"OnHighLightWidth3",
     true,
     true,
     S::fsOnlyHighlight,
     R::frOnHighLight,
     3,
     {{1, 1, kRepetition},
      {2, 2, kRepetition},
      {3, 3, kRepetition},
      {2, 2, kHighlight},
      {3, 3, kText}},
     {3, 3}},
    {"OnShadowWidth0", true, true, S::fsOutLineShadow, R::frOnShadow, 0, kOutline, {0, 0}},
    {"OnHighLightWidth0", true, true, S::fsOutLineShadow, R::frOnHighLight, 0, kOutline, {0, 0}},
    {"NegativeWidthAsZero", true, true, S::fsOutLineShadow, R::frOnHighLight, -2, kOutline, {0, 0}},
    {"EffectOff", true, false, S::fsRaised, R::frOnShadow, 3, {{0, 0, kText}}, {0, 0}},
    {"Disabled",
     false,
     true,
     S::fsRaised,
     R::frOnHighLight,
     3,
     {{1, 1, kLight}, {0, 0, kDark}},
     {0, 0}},
};

TEST(AdvancedLabelTest, DrawsCopiesWhereAndInWhichColour) {
  for (const DrawCase& c : kDrawCases) {
    SCOPED_TRACE(c.name);
    TAdvancedLabel label;
    Prepare(label, QStringLiteral("I"));
    label.setEnabled(c.label_enabled);
    TFont3D& f = label.Font3D();
    f.SetEnabled(c.effect_enabled);
    f.SetStyle(c.style);
    f.SetRepetition(c.repetition);
    f.SetRepetitionWidth(c.width);

    QImage actual = WhiteImage();
    QRect r = kTextRect;
    {
      QPainter painter(&actual);
      label.DrawLabelText(painter, r, kDtLeft);
    }
    EXPECT_EQ(FirstDifference(actual, Expected(QStringLiteral("I"), c.draws)), "");
    EXPECT_EQ(r, kTextRect.translated(c.moved));
  }
}

TEST(AdvancedLabelTest, TrailMovesTheTextOnlyOnHighLight) {
  const QRect plain = BoundingBox(Expected(QStringLiteral("I"), {{0, 0, kText}}), kText);
  for (const auto& [repetition, text_at] :
       {std::pair{R::frOnShadow, QPoint(0, 0)}, std::pair{R::frOnHighLight, QPoint(3, 3)}}) {
    TAdvancedLabel label;
    Prepare(label, QStringLiteral("I"));
    label.Font3D().SetRepetition(repetition);
    label.Font3D().SetRepetitionWidth(3);
    QImage image = WhiteImage();
    QRect r = kTextRect;
    {
      QPainter painter(&image);
      label.DrawLabelText(painter, r, kDtLeft);
    }
    EXPECT_EQ(BoundingBox(image, kText), plain.translated(text_at));
  }
}

QRect Measured(TAdvancedLabel& label, int flags = kDtLeft) {
  QImage image = WhiteImage();
  QRect r = kTextRect;
  {
    QPainter painter(&image);
    label.DrawLabelText(painter, r, flags | kDtCalcRect);
  }
  EXPECT_EQ(FirstDifference(image, WhiteImage()), "") << "measure mode drew";
  return r;
}

TEST(AdvancedLabelTest, MeasureModeSizesToTheText) {
  const QFontMetrics metrics(PixelFont());
  struct Case {
    const char* text;
    bool accel;
    const char* measured_as;
  };
  const Case cases[] = {
      {"II", true, "II"},  {"", true, " "},   {"", false, " "},
      {"&", true, " "},    {"&", false, "&"}, {"&I", true, "I"},
      {"&I", false, "&I"}, {"&&", true, "&"}, {"&&", false, "&&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" accel " + (c.accel ? "on" : "off"));
    TAdvancedLabel label;
    Prepare(label, QString::fromUtf8(c.text));
    label.ShowAccelChar = c.accel;
    label.Font3D().SetEnabled(false);
    const QRect r = Measured(label);
    EXPECT_EQ(r.topLeft(), kTextRect.topLeft());
    EXPECT_EQ(r.size(),
              QSize(metrics.horizontalAdvance(QString::fromUtf8(c.measured_as)), LineHeight()));
  }
}

TEST(AdvancedLabelTest, AccelCharShownOrLiteral) {
  for (const bool accel : {true, false}) {
    TAdvancedLabel label;
    Prepare(label, QStringLiteral("&I"));
    label.ShowAccelChar = accel;
    label.Font3D().SetEnabled(false);
    QImage image = WhiteImage();
    QRect r = kTextRect;
    {
      QPainter painter(&image);
      label.DrawLabelText(painter, r, kDtLeft);
    }
    QImage expected = WhiteImage();
    {
      QPainter painter(&expected);
      painter.setFont(PixelFont());
      painter.setPen(kText);
      painter.drawText(kTextRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic,
                       accel ? QStringLiteral("&I") : QStringLiteral("&&I"));
    }
    EXPECT_EQ(FirstDifference(image, expected), "") << "accel " << accel;
  }
}

QImage Render(TAdvancedLabel& label) {
  QImage image(label.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  label.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

TEST(AdvancedLabelTest, PaintPlacesTheTextByLayout) {
  struct Case {
    const char* name;
    Qt::Alignment vertical;
    int height;
    int top;  // of the measured text rectangle
  };
  const Case cases[] = {
      {"Top", Qt::AlignTop, 41, 0},
      {"Centre", Qt::AlignVCenter, 41, (41 - LineHeight()) / 2},
      {"CentreTooLow", Qt::AlignVCenter, LineHeight() - 7, -3},  // rounded toward zero
      {"Bottom", Qt::AlignBottom, 41, 41 - LineHeight()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAdvancedLabel label;
    Prepare(label, QStringLiteral("I"));
    label.Font3D().SetEnabled(false);
    label.setAlignment(Qt::AlignLeft | c.vertical);
    label.resize(30, c.height);
    const QImage image = Render(label);

    QImage reference(label.size(), QImage::Format_RGB32);
    reference.fill(Qt::white);
    {
      QPainter painter(&reference);
      painter.setFont(PixelFont());
      painter.setPen(kText);
      painter.drawText(QRect(0, c.top, 30, LineHeight()), Qt::AlignLeft | Qt::AlignTop,
                       QStringLiteral("I"));
    }
    EXPECT_EQ(BoundingBox(image, kText), BoundingBox(reference, kText));
  }
}

TEST(AdvancedLabelTest, TransparentLeavesTheBackground) {
  for (const bool transparent : {false, true}) {
    TAdvancedLabel label;
    Prepare(label, QStringLiteral("I"));
    label.SetTransparent(transparent);
    label.resize(30, 30);
    const QImage image = Render(label);
    EXPECT_EQ(image.pixelColor(29, 29), transparent ? QColor(Qt::white) : kBackground)
        << "transparent " << transparent;
  }
}

TEST(AdvancedLabelTest, TextChangeAddsTheRepetitionMargin) {
  const QFontMetrics metrics(PixelFont());
  const QSize text_size(metrics.horizontalAdvance(QStringLiteral("II")), LineHeight());
  struct Case {
    const char* name;
    bool auto_size;
    bool effect_enabled;
    QSize after_first;
    QSize after_second;
  };
  const Case cases[] = {
      {"AutoSize", true, true, text_size + QSize(8, 8), text_size + QSize(8, 8)},
      {"AutoSizeEffectOff", true, false, text_size + QSize(8, 8), text_size + QSize(8, 8)},
      {"Fixed", false, true, QSize(58, 28), QSize(66, 36)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAdvancedLabel label;
    Prepare(label, QString());
    label.AutoSize = c.auto_size;
    label.Font3D().SetEnabled(c.effect_enabled);
    label.Font3D().SetRepetition(TFont3DRepeat::frOnShadow);
    label.Font3D().SetRepetitionWidth(4);
    label.resize(50, 20);
    label.SetCaption(QStringLiteral("II"));
    EXPECT_EQ(label.size(), c.after_first);
    EXPECT_EQ(label.text(), QStringLiteral("II"));
    label.SetCaption(QStringLiteral("II"));
    EXPECT_EQ(label.size(), c.after_second);
  }
}

TEST(AdvancedLabelTest, LoadedFitsThenAddsTheMargin) {
  const QFontMetrics metrics(PixelFont());
  TAdvancedLabel label;
  Prepare(label, QStringLiteral("I"));
  label.Font3D().SetEnabled(false);
  label.Font3D().SetRepetitionWidth(5);
  label.Loaded();
  EXPECT_EQ(label.size(),
            QSize(metrics.horizontalAdvance(QStringLiteral("I")) + 10, LineHeight() + 10));
  EXPECT_EQ(label.sizeHint(), label.size());
}

TEST(Font3DTest, Defaults) {
  TAdvancedLabel label;
  const TFont3D& f = label.Font3D();
  EXPECT_EQ(f.Label(), &label);
  EXPECT_TRUE(f.Enabled());
  EXPECT_EQ(f.Style(), TFont3DStyle::fsOutLineShadow);
  EXPECT_EQ(f.Highlight(), QColor(128, 128, 128));
  EXPECT_EQ(f.Shadow(), QColor(255, 255, 255));
  EXPECT_EQ(f.Repetition(), TFont3DRepeat::frNone);
  EXPECT_EQ(f.RepetitionColor(), QColor(255, 255, 255));
  EXPECT_EQ(f.RepetitionWidth(), 0);
  EXPECT_TRUE(label.AutoSize);
  EXPECT_FALSE(label.Transparent());
}

TEST(Font3DTest, WritingFont3DCopiesTheSettingsIntoTheLabelsOwnObject) {
  TAdvancedLabel source;
  TFont3D& from = source.Font3D();
  from.SetEnabled(false);
  from.SetStyle(TFont3DStyle::fsRaised);
  from.SetHighlight(Qt::red);
  from.SetShadow(Qt::black);
  from.SetRepetition(TFont3DRepeat::frOnHighLight);
  from.SetRepetitionColor(Qt::blue);
  from.SetRepetitionWidth(7);

  TAdvancedLabel target;
  const TFont3D* own = &target.Font3D();
  target.SetFont3D(from);
  const TFont3D& to = target.Font3D();
  EXPECT_EQ(&to, own);
  EXPECT_EQ(to.Label(), &target);
  EXPECT_FALSE(to.Enabled());
  EXPECT_EQ(to.Style(), TFont3DStyle::fsRaised);
  EXPECT_EQ(to.Highlight(), QColor(Qt::red));
  EXPECT_EQ(to.Shadow(), QColor(Qt::black));
  EXPECT_EQ(to.Repetition(), TFont3DRepeat::frOnHighLight);
  EXPECT_EQ(to.RepetitionColor(), QColor(Qt::blue));
  EXPECT_EQ(to.RepetitionWidth(), 7);

  from.SetRepetitionWidth(1);
  EXPECT_EQ(to.RepetitionWidth(), 7);
}

}  // namespace
}  // namespace brennick
