#pragma once

#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;

namespace brennick {

enum class TCharType : std::uint8_t { ctNormal = 0, ctNumber = 1, ctHex = 2, ctFilter = 3 };

// Digits 0-9, A-F and a-f; any other character counts 0. Wraps at 32 bits.
std::int32_t HexValue(const std::string& text);
// Eight hex digits, leading zeros dropped, padded to an even count: 255 -> "FF".
std::string HexText(std::int32_t value);

// A single-line edit that filters typed characters and can check a range
// when the focus leaves it. Pasted text and setText() are not filtered.
class TAdvancedEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TAdvancedEdit(QWidget* parent = nullptr);

  TCharType EditMode = TCharType::ctNormal;
  bool EditRangeEnabled = false;
  std::int32_t EditRangeStart = 0;
  std::int32_t EditRangeEnd = 0;
  std::string EditFilter;

  // True when a typed character `c` may reach the edit.
  bool Accepts(QChar c) const;

  // The out-of-range box; replaceable so tests see the text instead of a box.
  std::function<void(const QString& text)> ShowRangeError;
  // Where a conversion failure of the range check goes (the window's error box).
  std::function<void(const std::exception& failure)> ReportFailure;

 signals:
  // Only when the text differs from the text of the previous notification.
  void Changed();
  // After the focus-lost handling, also after an out-of-range message.
  void Exited();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // `text` without the characters Accepts() refuses.
  QString Filtered(const QString& text) const;
  void Change();
  // Runs the range check; false when the text does not convert.
  bool CheckRange();

  QString last_text_;
};

}  // namespace brennick
