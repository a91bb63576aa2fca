// Every way a template, a page image or a settings file is rewritten keeps
// the old file whole when the write fails (a full disk, a read-only folder, a target that is no
// regular file) and says why in the system's words. A small file is the
// case that matters: its last bytes leave Qt's buffer only at the commit.

#include "savedfile.h"
#include "settingswriter.h"
#include "templatedocument.h"
#include "templateformat.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#include "fulldisk.h"
#include "testutil.h"

using TestUtil::fileBytes;

namespace {

enum class Writer { Template, Complement, Bytes, Image, Settings };
enum class Blocker { FullDisk, ReadOnlyFolder, Pipe };

// About the size of a designed template: below Qt's 16 KiB write buffer.
QByteArray templateText(char fill)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lumbrisk Name=\"")
        + QByteArray(9500, fill) + QByteArray("\" Version=\"4.1\"/>\n");
}

QByteArray pngOf(int grey)
{
    QImage image(64, 48, QImage::Format_Grayscale8);
    image.fill(grey);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs one writer on `path`; false with the reason, as its caller sees it.
bool runWriter(Writer writer, const QString &path, QString *reason)
{
    switch (writer) {
    case Writer::Template:
        return TemplateDocument::writeStoredFile(path, templateText('b'), reason);
    case Writer::Complement:
        return TemplateFormat::complementFile(path, reason);
    case Writer::Bytes:
        return SavedFile::replace(path, templateText('c'), reason);
    case Writer::Image: {
        QSaveFile file(path);
        if (!SavedFile::open(file, reason))
            return false;
        QImage image(64, 48, QImage::Format_Grayscale8);
        image.fill(200);
        QImageWriter out(&file, "png");
        if (!out.write(image)) {
            *reason = SavedFile::cancel(file, out.errorString());
            return false;
        }
        return SavedFile::commit(file, reason);
    }
    case Writer::Settings: {
        SettingsWriter settings(path);
        settings.setValue(QStringLiteral("Account/SchoolName"), QStringLiteral("第一中学"));
        return settings.save(reason);
    }
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(Blocker)

class SavedFileTest : public QObject {
    Q_OBJECT
private slots:
    void testFailedWriteKeepsOldFile_data();
    void testFailedWriteKeepsOldFile();
    void testWriteReplaces_data();
    void testWriteReplaces();
};

namespace {

void writerRows(const char *blocker, Blocker b, const QVector<Writer> &writers)
{
    const char *names[] = {"template", "complement", "bytes", "image", "settings"};
    for (Writer w : writers)
        QTest::addRow("%s, %s", names[int(w)], blocker) << w << b;
}

} // namespace

void SavedFileTest::testFailedWriteKeepsOldFile_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<Blocker>("blocker");
    const QVector<Writer> all{Writer::Template, Writer::Complement, Writer::Bytes, Writer::Image, Writer::Settings};
    writerRows("full disk", Blocker::FullDisk, all);
    writerRows("read-only folder", Blocker::ReadOnlyFolder, all);
    writerRows("pipe under the name", Blocker::Pipe, all);
}

void SavedFileTest::testFailedWriteKeepsOldFile()
{
    QFETCH(Writer, writer);
    QFETCH(Blocker, blocker);
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString path = disk.filePath(QStringLiteral("模板.tpl"));
    const QByteArray before = writer == Writer::Image ? pngOf(30) : templateText('a');

    QString expected;
    QStringList left{QStringLiteral("模板.tpl")};
    switch (blocker) {
    case Blocker::FullDisk:
        QVERIFY(TestUtil::writeFile(path, before));
        QVERIFY(disk.fill());
        expected = disk.reason();
        break;
    case Blocker::ReadOnlyFolder:
        QVERIFY(TestUtil::writeFile(path, before));
        if (!disk.makeReadOnly())
            QSKIP("no read-only folder for root without a mount of its own");
        expected = disk.readOnlyReason();
        break;
    case Blocker::Pipe: {
        // The name is a link to a pipe: neither is replaced by a plain file,
        // and nothing waits for a writer that never comes.
        const QString pipe = disk.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(pipe, path));
        expected = QStringLiteral("不是普通文件");
        left = QStringList{QStringLiteral("pipe"), QStringLiteral("模板.tpl")};
        break;
    }
    }

    QString reason;
    const bool written = runWriter(writer, path, &reason);
    disk.release();
    QVERIFY(!written);
    QVERIFY2(reason.contains(expected), qPrintable(reason));
    if (writer == Writer::Template || writer == Writer::Complement)
        QVERIFY2(reason.contains(path), qPrintable(reason));
    if (blocker == Blocker::Pipe) {
        QVERIFY(QFileInfo(path).isSymLink());
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(disk.filePath(QStringLiteral("pipe"))).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    } else {
        QCOMPARE(fileBytes(path), before);   // byte for byte
    }
    QCOMPARE(disk.entries(), left);          // no temporary file left behind
}

void SavedFileTest::testWriteReplaces_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<Blocker>("blocker");   // not used: the rows of the writers
    writerRows("room", Blocker::FullDisk,
               {Writer::Template, Writer::Complement, Writer::Bytes, Writer::Image, Writer::Settings});
}

void SavedFileTest::testWriteReplaces()
{
    QFETCH(Writer, writer);
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString path = disk.filePath(QStringLiteral("模板.tpl"));
    const QByteArray before = writer == Writer::Image ? pngOf(30) : templateText('a');
    QVERIFY(TestUtil::writeFile(path, before));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QString reason;
    QVERIFY2(runWriter(writer, path, &reason), qPrintable(reason));
    const QByteArray after = fileBytes(path);
    switch (writer) {
    case Writer::Template:
        QCOMPARE(after, TemplateFormat::complementBytes(templateText('b')));
        break;
    case Writer::Complement:
        QCOMPARE(after, TemplateFormat::complementBytes(before));
        break;
    case Writer::Bytes:
        QCOMPARE(after, templateText('c'));
        break;
    case Writer::Image:
        QCOMPARE(QImage::fromData(after).pixelColor(5, 5), QColor(200, 200, 200));
        break;
    case Writer::Settings: {
        QVERIFY(after.startsWith(before));
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        QCOMPARE(settings.value(QStringLiteral("Account/SchoolName")).toString(), QStringLiteral("第一中学"));
        break;
    }
    }
    // The file keeps its permissions, and only it is left.
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    QVERIFY(permissions.testFlag(QFileDevice::ReadOwner) && permissions.testFlag(QFileDevice::WriteOwner));
    QVERIFY(!permissions.testFlag(QFileDevice::ReadGroup) && !permissions.testFlag(QFileDevice::ReadOther));
    QCOMPARE(disk.entries(), QStringList{QStringLiteral("模板.tpl")});
}

QTEST_MAIN(SavedFileTest)
#include "savedfile_test.moc"
