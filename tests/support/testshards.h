#pragma once
// Long test programs run as several test entries, each with a share of the
// test rows, so that no entry comes near its time limit in the checked build
// and a machine with more cores runs them side by side.

#include <QCoreApplication>
#include <QtTest>

namespace TestShards {
// Runs the test object as QTest::qExec does. With OMR_TEST_SHARD="i/n" in the
// environment and no argument on the command line, it runs only the i-th of
// every n test rows (i counts from 1; a function without data is one row),
// in the order they run.
int exec(QObject *test, int argc, char **argv);
} // namespace TestShards

#define OMR_TEST_SHARDED_GUILESS_MAIN(TestObject)                                                  \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return TestShards::exec(&tc, argc, argv);                                                  \
    }
