#include "core/device/device_identity.h"
#include "support/async_helpers.h"
#include "support/child_process.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

using namespace zorvik;
using test::TempDir;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

const QRegularExpression kIdPattern(QStringLiteral("^[0-9a-f]{32}$"));

}  // namespace

TEST(DeviceIdentity, CreatedOnceThenReused) {
    TempDir dir;
    const QString support = dir.file(QStringLiteral("not/yet/there"));
    const DeviceIdentity first = test::await(loadDeviceIdentity(support));
    EXPECT_TRUE(kIdPattern.match(first.id()).hasMatch()) << first.id().toStdString();
    EXPECT_EQ(first.name(), QSysInfo::machineHostName());
    EXPECT_EQ(first.platform(), QStringLiteral("linux"));
    // The whole content, without a line end.
    EXPECT_EQ(readAll(support + QStringLiteral("/device_id")), first.id().toLatin1());

    const DeviceIdentity second = test::await(loadDeviceIdentity(support));
    EXPECT_EQ(second, first);
}

TEST(DeviceIdentity, FileContents) {
    const QString valid = QStringLiteral("0123456789abcdef0123456789abcdef");
    struct Row {
        const char* name;
        QByteArray content;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"trailing newline", valid.toLatin1() + "\n", true},
        {"surrounding blanks and CRLF", "  " + valid.toLatin1() + "\r\n", true},
        {"empty", "", false},
        {"blank", " \n\t\n", false},
        {"upper case", valid.toUpper().toLatin1(), false},
        {"too short", valid.left(31).toLatin1(), false},
        {"a slash inside", valid.left(16).toLatin1() + "/" + valid.left(15).toLatin1(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("device_id"));
        writeAll(path, row.content);
        const DeviceIdentity identity = test::await(loadDeviceIdentity(dir.path()));
        if (row.kept) {
            EXPECT_EQ(identity.id(), valid);
            EXPECT_EQ(readAll(path), row.content) << "a valid file is left as it is";
        } else {
            EXPECT_TRUE(kIdPattern.match(identity.id()).hasMatch());
            EXPECT_EQ(readAll(path), identity.id().toLatin1());
        }
    }
}

TEST(DeviceIdentity, UnwritableFolderIsAnError) {
    TempDir dir;
    writeAll(dir.file(QStringLiteral("file")), "x");
    // The support "folder" is a file: nothing can be created below it.
    EXPECT_THROW(test::await(loadDeviceIdentity(dir.file(QStringLiteral("file")))), std::runtime_error);
}

TEST(DeviceIdentity, RandomIdsDiffer) {
    const QString a = _randomId();
    const QString b = _randomId();
    EXPECT_TRUE(kIdPattern.match(a).hasMatch());
    EXPECT_NE(a, b);
}

TEST(DeviceIdentity, ProviderReadsOnceAndKeepsTheValue) {
    ProviderContainer container;
    QObject owner;
    std::optional<DeviceIdentity> seen;
    container.watch(deviceIdentityProvider, &owner, [&](const AsyncValue<DeviceIdentity>& v) {
        if (v.hasValue()) seen = v.value();
    });
    for (int i = 0; i < 500 && !seen; ++i) test::pump(10);
    ASSERT_TRUE(seen.has_value());
    const QString file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/device_id");
    EXPECT_EQ(readAll(file), seen->id().toLatin1());
    // Deleting the file changes nothing for this run.
    QFile::remove(file);
    EXPECT_EQ(container.read(deviceIdentityProvider).value(), *seen);
}

namespace {

// Two first runs at once: this test program started twice more, running only the
// child below, which loads the identity from each of many fresh folders and prints
// the ids it got.
const char* const kChildBase = "ZORVIK_IDENTITY_CHILD_BASE";
constexpr int kFolders = 25;

}  // namespace

TEST(DeviceIdentityChild, LoadsFromEveryFolder) {
    const QString base = qEnvironmentVariable(kChildBase);
    if (base.isEmpty()) GTEST_SKIP() << "runs only as the child of TwoFirstRunsAgreeOnOneId";
    QFile out;
    ASSERT_TRUE(out.open(stdout, QIODevice::WriteOnly));
    for (int i = 0; i < kFolders; ++i) {
        const DeviceIdentity identity = test::await(loadDeviceIdentity(base + QStringLiteral("/%1").arg(i)));
        out.write(QStringLiteral("id %1 %2\n").arg(i).arg(identity.id()).toLatin1());
    }
}

TEST(DeviceIdentity, TwoFirstRunsAgreeOnOneId) {
    TempDir dir;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int c = 0; c < 2; ++c) {
        auto child = test::startThisProgram(QStringLiteral("DeviceIdentityChild.LoadsFromEveryFolder"),
                                            {{QString::fromLatin1(kChildBase), dir.path()}});
        ASSERT_TRUE(child);
        children.push_back(std::move(child));
    }
    std::vector<QMap<int, QString>> seen(children.size());
    for (size_t c = 0; c < children.size(); ++c) {
        ASSERT_TRUE(children[c]->waitForFinished(240000));
        const QString output = QString::fromLatin1(children[c]->readAllStandardOutput());
        EXPECT_EQ(children[c]->exitCode(), 0) << output.toStdString();
        for (const QString& line : output.split(u'\n')) {
            const QStringList parts = line.split(u' ');
            if (parts.size() == 3 && parts[0] == QStringLiteral("id")) seen[c].insert(parts[1].toInt(), parts[2]);
        }
    }
    for (int i = 0; i < kFolders; ++i) {
        const QByteArray stored = readAll(dir.path() + QStringLiteral("/%1/device_id").arg(i));
        EXPECT_TRUE(kIdPattern.match(QString::fromLatin1(stored)).hasMatch()) << i;
        for (const auto& ids : seen) EXPECT_EQ(ids.value(i), QString::fromLatin1(stored)) << "folder " << i;
    }
}
