// The encrypted store against a real Secret Service (gnome-keyring-daemon on a D-Bus
// session, see support/keyring_session.h).

#include "platform/secure_storage/encrypted_file_storage.h"
#include "platform/secure_storage/keyring.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/keyring_session.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <QCoroTask>

using namespace zorvik;
using test::TempDir;
using Entries = QMap<QString, QString>;

namespace {

// Each test gets its own temporary directory, with the store file inside it, and needs a running
// keyring before it starts.
class EncryptedFileStorageTest : public testing::Test {
protected:
    void SetUp() override {
        // ensureKeyring answers an empty string on success and an error text otherwise; a failure
        // stops the test here with that text.
        const QString error = test::ensureKeyring();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    QString storePath() const { return dir.file(QStringLiteral("support/secure_storage.bin")); }
    // The open result is not checked, so a missing file reads as an empty array.
    QByteArray fileBytes() const {
        QFile f(storePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Truncate makes the file hold exactly `bytes`, even when they are shorter than what was there
    // before.
    void setFileBytes(const QByteArray& bytes) const {
        QFile f(storePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    TempDir dir;
};

// Answers the kind of the SecureStorageException that `call` throws; any other exception passes
// through to the test.
SecureStorageException::Kind failureKind(const std::function<void()>& call) {
    try {
        call();
    } catch (const SecureStorageException& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no SecureStorageException";
    // The failure is already recorded, and the returned kind only satisfies the return type.
    return SecureStorageException::Kind::io;
}

}  // namespace

TEST_F(EncryptedFileStorageTest, RoundTripReadAllAndDelete) {
    EncryptedFileStorage store(storePath());
    // An empty store answers nullopt and an empty map rather than throwing, even though no file
    // exists yet.
    EXPECT_EQ(test::await(store.read(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(test::await(store.readAll()), Entries());
    EXPECT_FALSE(QFile::exists(storePath()));  // reading creates nothing

    test::await(store.write(QStringLiteral("git_token:p1"), QStringLiteral("s3cr3t=ü\n")));
    test::await(store.write(QStringLiteral("ssh_key:k"), QStringLiteral("pem")));
    // Writing an existing key replaces its value, so the store still holds two entries afterwards.
    test::await(store.write(QStringLiteral("git_token:p1"), QStringLiteral("replaced")));
    EXPECT_EQ(test::await(store.read(QStringLiteral("git_token:p1"))), QStringLiteral("replaced"));
    EXPECT_EQ(test::await(store.readAll()),
              Entries({{QStringLiteral("git_token:p1"), QStringLiteral("replaced")},
                       {QStringLiteral("ssh_key:k"), QStringLiteral("pem")}}));

    test::await(store.remove(QStringLiteral("git_token:p1")));
    // Removing a key that was never stored is not an error.
    test::await(store.remove(QStringLiteral("never-there")));
    EXPECT_EQ(test::await(store.readAll()), Entries({{QStringLiteral("ssh_key:k"), QStringLiteral("pem")}}));
    EXPECT_EQ(test::await(store.read(QStringLiteral("git_token:p1"))), std::nullopt);
}

TEST_F(EncryptedFileStorageTest, FileHoldsNoPlainTextAndNeverRepeatsANonce) {
    EncryptedFileStorage store(storePath());
    test::await(store.write(QStringLiteral("git_token:p1"), QStringLiteral("visible-secret")));
    const QByteArray first = fileBytes();
    EXPECT_FALSE(first.contains("visible-secret"));
    EXPECT_FALSE(first.contains("git_token"));
    // 0x0077 covers every group and other permission bit in Qt's flags, so the file must be
    // accessible to its owner only.
    EXPECT_EQ(QFile::permissions(storePath()) & 0x0077, 0) << "readable by others";

    // The same content written again: a fresh nonce gives other bytes.
    test::await(store.write(QStringLiteral("git_token:p1"), QStringLiteral("visible-secret")));
    const QByteArray second = fileBytes();
    // The same content gives the same size, so any difference lies in the random bytes.
    EXPECT_EQ(first.size(), second.size());
    // In the file layout built in DISABLED_Child (5-byte magic, 16-byte key id, 12-byte nonce,
    // then ciphertext), bytes 21 to 32 are the nonce.
    EXPECT_NE(first.mid(21, 12), second.mid(21, 12));
    EXPECT_NE(first, second);
    // Nothing left behind by the atomic write.
    EXPECT_EQ(QDir(QFileInfo(storePath()).absolutePath()).entryList(QDir::Files), QStringList({QStringLiteral("secure_storage.bin")}));
}

TEST_F(EncryptedFileStorageTest, SecondStoreObjectReadsWhatTheFirstWrote) {
    {
        // The inner scope destroys the first object, so the second can only learn the value from
        // the file.
        EncryptedFileStorage first(storePath());
        test::await(first.write(QStringLiteral("a"), QStringLiteral("1")));
    }
    EncryptedFileStorage second(storePath());
    EXPECT_EQ(test::await(second.read(QStringLiteral("a"))), QStringLiteral("1"));
    test::await(second.write(QStringLiteral("b"), QStringLiteral("2")));

    // Two objects writing at the same time lose nothing.
    EncryptedFileStorage third(storePath());
    // Both writes are started before either is awaited, so they can overlap on the same file.
    auto f1 = second.write(QStringLiteral("c"), QStringLiteral("3"));
    auto f2 = third.write(QStringLiteral("d"), QStringLiteral("4"));
    test::await(f1);
    test::await(f2);
    // QMap keeps its keys sorted, so the expected list holds all four keys whatever order the
    // writes finished in.
    EXPECT_EQ(test::await(third.readAll()).keys(),
              QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
}

TEST_F(EncryptedFileStorageTest, ParallelFirstWritesOnAFreshFile) {
    // Ten writes from two objects are in flight before the file exists, and a third object must
    // see all ten entries.
    EncryptedFileStorage a(storePath());
    EncryptedFileStorage b(storePath());
    std::vector<QFuture<void>> writes;
    for (int i = 0; i < 5; ++i) {
        writes.push_back(a.write(QStringLiteral("a%1").arg(i), QStringLiteral("x")));
        writes.push_back(b.write(QStringLiteral("b%1").arg(i), QStringLiteral("y")));
    }
    for (auto& w : writes) test::await(w);
    EXPECT_EQ(test::await(EncryptedFileStorage(storePath()).readAll()).size(), 10);
}

TEST_F(EncryptedFileStorageTest, DamagedFileIsAnErrorNotAnEmptyStore) {
    EncryptedFileStorage store(storePath());
    test::await(store.write(QStringLiteral("a"), QStringLiteral("1")));
    // A store with one valid entry is the base that each damage below is applied to.
    const QByteArray good = fileBytes();

    struct Damage {
        const char* name;
        QByteArray bytes;
    };
    QByteArray flipped = good;
    // One bit flipped near the end leaves the header intact but the content no longer matches.
    flipped[flipped.size() - 20] = char(flipped[flipped.size() - 20] ^ 0x01);
    QByteArray otherMagic = good;
    otherMagic[0] = 'X';
    QByteArray otherKeyId = good;
    // Byte 8 lies inside the key id (bytes 5 to 20), so this case is checked separately, as a
    // missing key, after the loop.
    otherKeyId[8] = char(otherKeyId[8] ^ 0x80);
    const std::vector<Damage> damages = {
        {"flipped content bit", flipped},
        {"truncated", good.left(good.size() - 1)},
        {"too short for a header", good.left(10)},
        {"empty", QByteArray()},
        {"other magic", otherMagic},
        {"plain JSON", QByteArray("{\"a\":\"1\"}")},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        setFileBytes(d.bytes);
        // A fresh object for each case makes sure nothing is cached from an earlier read.
        EncryptedFileStorage fresh(storePath());
        const auto kind = failureKind([&] { test::await(fresh.readAll()); });
        EXPECT_EQ(kind, SecureStorageException::Kind::damaged);
        // A write does not paper over the damage either.
        EXPECT_EQ(failureKind([&] { test::await(fresh.write(QStringLiteral("b"), QStringLiteral("2"))); }), kind);
        // The failed write must leave the damaged bytes exactly as they were.
        EXPECT_EQ(fileBytes(), d.bytes);
    }
    // A changed key id names a key that the keyring does not have.
    setFileBytes(otherKeyId);
    EncryptedFileStorage fresh(storePath());
    EXPECT_EQ(failureKind([&] { test::await(fresh.read(QStringLiteral("a"))); }),
              SecureStorageException::Kind::keyMissing);
}

TEST_F(EncryptedFileStorageTest, KeyGoneFromKeyringIsReported) {
    EncryptedFileStorage store(storePath());
    test::await(store.write(QStringLiteral("a"), QStringLiteral("1")));
    // Bytes 5 to 20 are the key id; in hex they form the name of the keyring entry removed below.
    const QByteArray keyId = fileBytes().mid(5, 16);
    QCoro::waitFor(keyring::remove(QStringLiteral("Zorvik"),
                                   QStringLiteral("secure-storage-key-") + QString::fromLatin1(keyId.toHex())));
    EncryptedFileStorage fresh(storePath());
    EXPECT_EQ(failureKind([&] { test::await(fresh.read(QStringLiteral("a"))); }),
              SecureStorageException::Kind::keyMissing);
}

// Run only as a child process of NoKeyringGivesAClearError, with a session bus that
// does not exist.
TEST(SecureStorageWithoutKeyring, DISABLED_Child) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("store.bin"));
    EncryptedFileStorage store(path);
    // Each of the four operations must fail with keyringUnavailable and a message beginning with
    // the expected fixed text.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { test::await(store.write(QStringLiteral("a"), QStringLiteral("1"))); },
             [&] { test::await(store.read(QStringLiteral("a"))); },
             [&] { test::await(store.readAll()); },
             [&] { test::await(store.remove(QStringLiteral("a"))); },
         }) {
        try {
            call();
            ADD_FAILURE() << "succeeded without a keyring";
        } catch (const SecureStorageException& e) {
            EXPECT_EQ(e.kind(), SecureStorageException::Kind::keyringUnavailable);
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Der Schlüsselbund des Systems ist nicht erreichbar")))
                << e.message().toStdString();
        }
    }
    // The failed write must not fall back to writing the value without the keyring.
    EXPECT_FALSE(QFile::exists(path)) << "nothing may be stored in the clear";

    // An existing store cannot be opened either.
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // A file with the header layout (magic, 16-byte key id, 12-byte nonce, 40 further bytes) still
    // gives keyringUnavailable rather than damaged.
    existing.write(QByteArray("ZVSS\x01", 5) + QByteArray(16, 'k') + QByteArray(12, 'n') + QByteArray(40, 'c'));
    existing.close();
    try {
        test::await(store.readAll());
        ADD_FAILURE() << "read without a keyring";
    } catch (const SecureStorageException& e) {
        EXPECT_EQ(e.kind(), SecureStorageException::Kind::keyringUnavailable);
    }
}

TEST(SecureStorageWithoutFolder, EveryOperationFails) {
    // An empty path makes both reading and writing throw.
    EncryptedFileStorage store{QString()};
    EXPECT_THROW(test::await(store.readAll()), SecureStorageException);
    EXPECT_THROW(test::await(store.write(QStringLiteral("a"), QStringLiteral("b"))), SecureStorageException);
}

TEST(SecureStorageWithoutKeyring, NoKeyringGivesAClearError) {
    TempDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The session bus address points at a socket path in an empty temporary folder, so no bus can
    // be reached; DISPLAY is removed as well.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.file(QStringLiteral("no-bus")));
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    // The child is this same test program, filtered down to the disabled child test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=SecureStorageWithoutKeyring.DISABLED_Child")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The PASSED line proves the child test actually ran, because a filter that matches nothing
    // would also exit with code 0.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(MemorySecureStorage, BehavesLikeTheStoreAndFailsOnRequest) {
    MemorySecureStorage store({{QStringLiteral("a"), QStringLiteral("1")}});
    EXPECT_EQ(test::await(store.read(QStringLiteral("a"))), QStringLiteral("1"));
    test::await(store.write(QStringLiteral("b"), QStringLiteral("2")));
    test::await(store.remove(QStringLiteral("a")));
    // As in the real store, removing a missing key is not an error.
    test::await(store.remove(QStringLiteral("zzz")));
    EXPECT_EQ(test::await(store.readAll()), Entries({{QStringLiteral("b"), QStringLiteral("2")}}));
    // Once a failure is set, the following calls throw that exception.
    store.setFailure(SecureStorageException(SecureStorageException::Kind::keyringUnavailable, QStringLiteral("x")));
    EXPECT_EQ(failureKind([&] { test::await(store.read(QStringLiteral("b"))); }),
              SecureStorageException::Kind::keyringUnavailable);
    // The failed read leaves the stored entries as they were.
    EXPECT_EQ(store.entries().size(), 1);
}
