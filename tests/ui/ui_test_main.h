// main() of a configurator window test: our application object, then the test class's slots.
#pragma once

#include "tests/support/qt_test_support.h"
#include "ui/application.h"

#define QOR_QTEST_MAIN(TestClass)                  \
  int main(int argc, char** argv) {                \
    qor::ui::QorApplication app(argc, argv);       \
    app.setTitle("QorSerialCfg");                  \
    TestClass test;                                \
    return QTest::qExec(&test, argc, argv);        \
  }
