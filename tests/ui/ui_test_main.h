// main() of a configurator window test: our application object, then the test class's slots.
#pragma once

#include "tests/support/qt_test_support.h"
#include "ui/application.h"

// Qt's offscreen platform on Windows reads its fonts from one folder (QT_QPA_FONTDIR); under Wine
// that is the build machine's fonts, the ones the Linux tests see.
#ifdef QOR_TEST_FONT_DIR
#define QOR_TEST_FONTS() \
  if (qgetenv("QT_QPA_FONTDIR").isEmpty()) qputenv("QT_QPA_FONTDIR", QOR_TEST_FONT_DIR)
#else
#define QOR_TEST_FONTS()
#endif

#define QOR_QTEST_MAIN(TestClass)                  \
  int main(int argc, char** argv) {                \
    QOR_TEST_FONTS();                              \
    qor::ui::QorApplication app(argc, argv);       \
    app.setTitle("QorSerialCfg");                  \
    TestClass test;                                \
    return QTest::qExec(&test, argc, argv);        \
  }
