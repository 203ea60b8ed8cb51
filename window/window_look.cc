#include "window/window_look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

namespace brennick {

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

}  // namespace brennick
