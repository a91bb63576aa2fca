#include "testshards.h"

#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <vector>

namespace TestShards {
namespace {

// Every row of every test function, as QtTest names it on its command line
// ("function" or "function:tag"), in the order the program runs them. The
// program lists them itself (-datatags), from the same data functions. Kept
// as bytes: QtTest matches a tag byte for byte, and a tag it does not find
// runs nothing, without a word. `error` says why there are none.
QList<QByteArray> testRows(const QObject *test, const QString &program, QByteArray &error)
{
    QProcess lister;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OMR_TEST_SHARD"));
    lister.setProcessEnvironment(env);
    lister.start(program, {QStringLiteral("-datatags")});
    if (!lister.waitForFinished(-1) || lister.exitStatus() != QProcess::NormalExit || lister.exitCode() != 0) {
        error = "the program could not list its rows (-datatags)";
        return {};
    }
    // "Class function" or "Class function tag".
    const QByteArray prefix = QByteArray(test->metaObject()->className()) + ' ';
    QList<QByteArray> rows;
    for (const QByteArray &line : lister.readAllStandardOutput().split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        QByteArray row = line.mid(prefix.size());
        const int space = row.indexOf(' ');
        if (space >= 0)
            row[space] = ':';
        // Two rows of one name cannot be told apart on the command line.
        if (rows.contains(row)) {
            error = "two rows are named " + row;
            return {};
        }
        rows << row;
    }
    if (rows.isEmpty())
        error = "the program lists no row";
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
    QByteArray error;
    const QList<QByteArray> rows = testRows(test, QCoreApplication::applicationFilePath(), error);
    if (rows.isEmpty()) {
        std::fprintf(stderr, "cannot run shard %d/%d: %s\n", index, count, error.constData());
        return 2;
    }
    QList<QByteArray> mine;
    for (int i = index - 1; i < rows.size(); i += count)
        mine << rows.at(i);
    // A shard with no row of its own would run them all.
    if (mine.isEmpty()) {
        std::fprintf(stderr, "shard %d/%d has no test row (%d in all)\n", index, count, int(rows.size()));
        return 2;
    }
    std::vector<char *> args{argv[0]};
    for (QByteArray &row : mine)
        args.push_back(row.data());
    return QTest::qExec(test, int(args.size()), args.data());
}

} // namespace TestShards
