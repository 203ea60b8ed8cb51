#pragma once

#include <QFont>
#include <QString>

class QApplication;
class QLineEdit;

namespace brennick {

// "MS Sans Serif" where the machine has it, else Liberation Sans; 11 pixels.
QFont WindowFont();

// The classic desktop look of the window's controls, with its font; set
// before the window is made, so labels size themselves to it.
void ApplyWindowLook(QApplication& app);

// `font` at its own pixel size, or at the largest smaller one at which
// `text` takes no more than `width` pixels: a long figure is shown whole
// in a smaller size rather than cut, and past the smallest size that
// reads, in narrower digits of that size.
QFont FittingFont(const QFont& font, const QString& text, int width);

// The pixels a line edit shows its text in, and what `text` takes there in
// `font`, its cursor included: while it takes no more, the edit shows all
// of it.
int LineEditTextWidth(const QLineEdit& edit);
int LineEditTextNeed(const QFont& font, const QString& text);
// Shows the whole text of `edit` in `font`, or, when it is longer than
// the edit at that size, in the inner margins of the edit too and in the
// largest smaller size that holds it there (narrower, as FittingFont);
// never smaller or narrower than reads: a longer text scrolls.
void FitLineEditText(QLineEdit& edit, const QFont& font);

}  // namespace brennick
