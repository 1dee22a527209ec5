#pragma once
// main() for a test program: a QApplication with the program's names, then
// the test class.

#include "support/TestEnvironment.h"

#include <QApplication>
#include <QtTest>

#define NK_TEST_MAIN(TestClass)                                                                                        \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        InitTestApplication();                                                                                         \
        QApplication::setQuitOnLastWindowClosed(false);                                                                \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
