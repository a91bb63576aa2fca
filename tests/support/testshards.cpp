#include "testshards.h"

#include <QProcess>
#include <QRegularExpression>
#include <cstdio>

namespace TestShards {
namespace {

// Every row of every test function, as QtTest names it on its command line
// ("function" or "function:tag"), in the order the program runs them. The
// program lists them itself (-datatags), from the same data functions.
QStringList testRows(const QObject *test, const QString &program)
{
    QProcess lister;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OMR_TEST_SHARD"));
    lister.setProcessEnvironment(env);
    lister.start(program, {QStringLiteral("-datatags")});
    if (!lister.waitForFinished(-1) || lister.exitStatus() != QProcess::NormalExit || lister.exitCode() != 0)
        return {};
    // "Class function" or "Class function tag".
    const QString prefix = QString::fromLatin1(test->metaObject()->className()) + QLatin1Char(' ');
    QStringList rows;
    for (const QString &line : QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(prefix))
            continue;
        const QString rest = line.mid(prefix.size());
        const int space = rest.indexOf(QLatin1Char(' '));
        const QString row = space < 0 ? rest : rest.left(space) + QLatin1Char(':') + rest.mid(space + 1);
        if (!rows.contains(row))
            rows << row;
    }
    return rows;
}

} // namespace

int exec(QObject *test, int argc, char **argv)
{
    const QByteArray shard = qgetenv("OMR_TEST_SHARD");
    // Any argument (a function, an option) is a run by hand: run it as asked.
    if (shard.isEmpty() || argc > 1)
        return QTest::qExec(test, argc, argv);

    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)/(\\d+)$")).match(QString::fromLatin1(shard));
    const int index = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int count = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (count < 1 || index < 1 || index > count) {
        std::fprintf(stderr, "OMR_TEST_SHARD must be i/n with 1 <= i <= n, not \"%s\"\n", shard.constData());
        return 2;
    }
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList rows = testRows(test, program);
    QStringList args{program};
    for (int i = index - 1; i < rows.size(); i += count)
        args << rows.at(i);
    // A shard with no row of its own would run them all.
    if (args.size() == 1) {
        std::fprintf(stderr, "shard %d/%d has no test row (%d in all)\n", index, count, int(rows.size()));
        return 2;
    }
    return QTest::qExec(test, args);
}

} // namespace TestShards
