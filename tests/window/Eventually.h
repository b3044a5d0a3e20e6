// Lets the event loop run until cond() holds. The bound only stops a hang;
// nothing is measured. QtTest's QTRY_ macros must not be used here: under
// GoogleTest their failure returns from the test body without failing it.
#pragma once

#include <QTest>

template <class F>
bool eventually(F cond) {
  return QTest::qWaitFor(cond, 10000);
}
