#pragma once
// main() for a test of the core library alone: a QCoreApplication with the
// program's names, then the test class. Such a test links nk_core and no
// window code (nk_add_test(... CORE)).

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QtTest>

#define NK_CORE_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        InitTestApplication();                                                                                         \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
