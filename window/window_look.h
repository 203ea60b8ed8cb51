#pragma once

#include <QFont>
#include <QString>

class QApplication;

namespace brennick {

// "MS Sans Serif" where the machine has it, else Liberation Sans; 11 pixels.
QFont WindowFont();

// The classic desktop look of the window's controls, with its font; set
// before the window is made, so labels size themselves to it.
void ApplyWindowLook(QApplication& app);

}  // namespace brennick
