#include "components/advanced_edit.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMessageBox>

#include "components/integer_text.h"

namespace brennick {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// A Ctrl chord never inserts text in a QLineEdit: it is a shortcut such as
// Ctrl+C, which a terminal or another toolkit types as control code 3. Qt
// reports it with the letter as its text, so it passes as a control character.
bool IsControlChord(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  return modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
}

// Focus that leaves for a popup menu, the menu bar or another window (a
// message box, another application) comes back to this box; only a move to
// another control of the window is an exit.
bool IsExit(const QFocusEvent& event) {
  switch (event.reason()) {
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
    case Qt::ActiveWindowFocusReason:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::int32_t HexValue(const std::string& text) {
  std::uint32_t value = 0;
  for (const char c : text) value = value * 16 + static_cast<std::uint32_t>(HexDigit(c));
  return static_cast<std::int32_t>(value);
}

std::string HexText(std::int32_t value) {
  std::string text = QString::number(static_cast<std::uint32_t>(value), 16).toUpper().toStdString();
  if (text.size() % 2 != 0) text.insert(text.begin(), '0');
  return text;
}

TAdvancedEdit::TAdvancedEdit(QWidget* parent) : QLineEdit(parent) {
  ShowRangeError = [this](const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, this);
    box.exec();
  };
  ReportFailure = [this](const std::exception& failure) {
    QMessageBox::critical(this, QCoreApplication::applicationName(),
                          QString::fromStdString(failure.what()));
  };
  connect(this, &QLineEdit::textChanged, this, &TAdvancedEdit::Change);
}

bool TAdvancedEdit::Accepts(QChar c) const {
  const QChar u = (c >= u'a' && c <= u'z') ? QChar(c.unicode() - (u'a' - u'A')) : c;
  if (u.unicode() <= 32) return true;
  switch (EditMode) {
    case TCharType::ctNormal:
      return true;
    case TCharType::ctNumber:
      return u == u'-' || (u >= u'0' && u <= u'9');
    case TCharType::ctHex:
      return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F');
    case TCharType::ctFilter:
      return QString::fromStdString(EditFilter).contains(u);
  }
  return false;
}

QString TAdvancedEdit::Filtered(const QString& text) const {
  QString kept;
  for (const QChar c : text) {
    if (Accepts(c)) kept.append(c);
  }
  return kept;
}

void TAdvancedEdit::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const QString kept = Filtered(text);
  if (IsControlChord(*event) || kept == text) {
    QLineEdit::keyPressEvent(event);
  } else if (kept.isEmpty()) {
    // Swallowed: accepted, so no parent sees the key either.
    event->accept();
  } else {
    QKeyEvent trimmed(event->type(), event->key(), event->modifiers(), kept, event->isAutoRepeat(),
                      event->count());
    QLineEdit::keyPressEvent(&trimmed);
    event->setAccepted(trimmed.isAccepted());
  }
}

// An input method (compose keys, on-screen keyboards) types its characters as
// a commit string; the pre-edit text is only a preview and is not filtered.
void TAdvancedEdit::inputMethodEvent(QInputMethodEvent* event) {
  const QString kept = Filtered(event->commitString());
  if (kept == event->commitString()) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent trimmed(event->preeditString(), event->attributes());
  trimmed.setCommitString(kept, event->replacementStart(), event->replacementLength());
  QLineEdit::inputMethodEvent(&trimmed);
  event->setAccepted(trimmed.isAccepted());
}

void TAdvancedEdit::Change() {
  const QString current = text();
  if (current != last_text_) emit Changed();
  last_text_ = current;
}

void TAdvancedEdit::focusOutEvent(QFocusEvent* event) {
  // Qt's own bookkeeping (cursor, selection, editingFinished) runs in every
  // case; the exit proper is the range check and Exited().
  QLineEdit::focusOutEvent(event);
  if (!IsExit(*event)) return;
  if (!CheckRange()) return;
  emit Exited();
}

bool TAdvancedEdit::CheckRange() {
  if (!EditRangeEnabled) return true;
  if (EditMode != TCharType::ctNumber && EditMode != TCharType::ctHex) return true;
  const std::string current = text().toStdString();
  std::int32_t value = 0;
  std::string low;
  std::string high;
  if (EditMode == TCharType::ctNumber) {
    try {
      value = StrToInt(current);
    } catch (const EConvertError& failure) {
      ReportFailure(failure);
      return false;
    }
    low = std::to_string(EditRangeStart);
    high = std::to_string(EditRangeEnd);
  } else {
    value = HexValue(current);
    low = HexText(EditRangeStart);
    high = HexText(EditRangeEnd);
  }
  if (value < EditRangeStart || value > EditRangeEnd) {
    ShowRangeError(QString::fromStdString(
        "'" + current + "' is not in the valid integer range of (" + low + ".." + high + ")."));
    setFocus(Qt::OtherFocusReason);
  }
  return true;
}

}  // namespace brennick
