// Typing any text into a widget as key events, one character each.
// QTest::keyClicks takes ASCII only; a key event carries any text.
#pragma once

#include <QString>
#include <QTest>

inline void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
