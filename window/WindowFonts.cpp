#include "window/WindowFonts.h"

#include <QFontDatabase>

namespace vtdig {

QString WindowFonts::family() {
  const QString arial = QStringLiteral("Arial");
  if (QFontDatabase::hasFamily(arial)) {
    return arial;
  }
  const QString twin = QStringLiteral("Liberation Sans");
  return QFontDatabase::hasFamily(twin) ? twin : arial;
}

static QFont make(int pixels, bool bold, bool italic) {
  QFont font(WindowFonts::family());
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont WindowFonts::window() { return make(13, true, false); }
QFont WindowFonts::note() { return make(13, false, true); }
QFont WindowFonts::title() { return make(11, true, false); }

}  // namespace vtdig
