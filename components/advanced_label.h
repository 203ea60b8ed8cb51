#pragma once

#include <QColor>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <memory>

class QFontMetrics;
class QPainter;

namespace brennick {

enum class TFont3DStyle : std::uint8_t {
  fsInset = 0,
  fsOnlyHighlight = 1,
  fsOnlyShadow = 2,
  fsOutLineShadow = 3,
  fsRaised = 4,
};
enum class TFont3DRepeat : std::uint8_t { frNone = 0, frOnHighLight = 1, frOnShadow = 2 };

// Text flags of `DrawLabelText`, with the values of the Windows DrawText flags.
inline constexpr int kDtLeft = 0;
inline constexpr int kDtCenter = 1;
inline constexpr int kDtRight = 2;
inline constexpr int kDtWordBreak = 16;
inline constexpr int kDtExpandTabs = 64;
inline constexpr int kDtCalcRect = 1024;
inline constexpr int kDtNoPrefix = 2048;

class TAdvancedLabel;

// The 3D effect settings of one label. Setters only store: a change shows at
// the label's next repaint.
class TFont3D {
 public:
  explicit TFont3D(TAdvancedLabel* label) : label_(label) {}
  virtual ~TFont3D() = default;
  // A copy would share the owner; use Assign.
  TFont3D(const TFont3D&) = delete;
  TFont3D& operator=(const TFont3D&) = delete;

  // Copies the seven settings of `other`; the owner stays.
  void Assign(const TFont3D& other);
  TAdvancedLabel* Label() const { return label_; }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TFont3DStyle Style() const { return style_; }
  void SetStyle(TFont3DStyle value);
  QColor Highlight() const { return highlight_; }
  void SetHighlight(QColor value);
  QColor Shadow() const { return shadow_; }
  void SetShadow(QColor value);
  TFont3DRepeat Repetition() const { return repetition_; }
  void SetRepetition(TFont3DRepeat value);
  QColor RepetitionColor() const { return repetition_color_; }
  void SetRepetitionColor(QColor value);
  std::int32_t RepetitionWidth() const { return repetition_width_; }
  void SetRepetitionWidth(std::int32_t value);

 private:
  TAdvancedLabel* label_;
  std::int32_t repetition_width_ = 0;
  TFont3DStyle style_ = TFont3DStyle::fsOutLineShadow;
  TFont3DRepeat repetition_ = TFont3DRepeat::frNone;
  bool enabled_ = true;
  QColor repetition_color_ = Qt::white;
  QColor highlight_ = QColor(128, 128, 128);
  QColor shadow_ = Qt::white;
};

// A label that draws its text with a one-pixel 3D effect and a trail of copies.
// Text colour: the palette's foreground role; background: its window colour.
// Layout: the vertical part of alignment() (top, as the constructor sets it,
// centre or bottom).
class TAdvancedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TAdvancedLabel(QWidget* parent = nullptr);
  ~TAdvancedLabel() override;

  // Fit the size to the text at every text change and at the end of loading.
  bool AutoSize = true;
  // "&x" draws x underlined and "&&" draws "&"; when off, "&" is literal.
  bool ShowAccelChar = true;

  TFont3D& Font3D() { return *font3d_; }
  const TFont3D& Font3D() const { return *font3d_; }
  // Copies the seven settings and repaints; the label keeps its own object.
  void SetFont3D(const TFont3D& other);

  // Transparent: no background fill.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);

  // Sets the text, repaints, fits the size to it (automatic sizing) and adds
  // the margin.
  void SetCaption(const QString& text);
  // The end of loading: fit the size to the text, then add the margin.
  void Loaded();
  void AddRepetitionMargin();

  // Draws (or, with kDtCalcRect, measures) the text with its effects;
  // moves and, in measure mode, resizes `r`.
  void DrawLabelText(QPainter& painter, QRect& r, int flags);

  // With automatic sizing: the size the text and the margin take.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // `painter` is null when only measuring with `metrics`.
  void RunTextSteps(QPainter* painter, const QFontMetrics& metrics, QRect& r, int flags) const;
  // The extent measure mode gives for the label's text from (0, 0).
  QRect MeasuredText() const;
  void FitSizeToText();
  std::int32_t DrawnRepetitionWidth() const;

  std::unique_ptr<TFont3D> font3d_;
  bool transparent_ = false;
};

}  // namespace brennick
