#pragma once

#include <QColor>
#include <QLabel>
#include <QRect>
#include <cstdint>
#include <memory>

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

class TAdvancedLabel;

// The 3D effect settings of one label.
class TFont3D {
 public:
  explicit TFont3D(TAdvancedLabel* label) : label_(label) {}
  virtual ~TFont3D() = default;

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
class TAdvancedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TAdvancedLabel(QWidget* parent = nullptr);
  ~TAdvancedLabel() override;

  TFont3D& Font3D() { return *font3d_; }
  const TFont3D& Font3D() const { return *font3d_; }
  // Copies the seven settings; the label keeps its own object.
  void SetFont3D(const TFont3D& other);

  // Sets the text, fits the size to it (automatic sizing) and adds the margin.
  void SetCaption(const QString& text);
  // The end of loading: fit the size to the text, then add the margin.
  void Loaded();
  void AddRepetitionMargin();

  // Draws (or, with the measure flag, measures) the text with its effects;
  // moves and, in measure mode, resizes `r`.
  void DrawLabelText(QPainter& painter, QRect& r, int flags);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<TFont3D> font3d_;
};

}  // namespace brennick
