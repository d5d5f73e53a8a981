/*
 * Helpers for the SSH tests that run real programs and write fixture files. runTool starts a
 * program with stdout and stderr kept apart, writes optional input, closes stdin and returns the
 * trimmed output with exit code -1 for a crashed program. mustRun turns any nonzero exit into an
 * exception carrying the command line and stderr, and keygen and keygenFingerprint go through it
 * with ssh-keygen. readFile and writeFile throw when a file cannot be opened; writeFile also makes
 * the parent folders and restricts the file to its owner.
 */
#pragma once

#include "core/async/worker.h"
#include "support/async_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace zorvik::test {

struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs an oracle program (ssh-keygen, openssl) with an argument list.
inline ProcessResult runTool(const QString& program, const QStringList& args,
                                const QByteArray& input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    // Waits up to 30 seconds for the program to start, then throws.
    if (!process.waitForStarted(30000)) throw std::runtime_error("cannot start program");
    process.write(input);
    // Closing stdin sends end of file, so a tool reading its input does not wait for more.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    // Crashed programs report -1, since their exit code has no meaning.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

inline QString mustRun(const QString& program, const QStringList& args) {
    const ProcessResult result = runTool(program, args);
    if (result.exitCode != 0)
        throw std::runtime_error((program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) +
                                  QStringLiteral(": ") + result.err)
                                     .toStdString());
    return result.out;
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read fixture");
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write fixture");
    file.write(content);
    file.close();
    // Owner-only read and write, as ssh tools expect for private key files.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// `ssh-keygen -l -E sha256` of a public-key file: its second field.
inline QString keygenFingerprint(const QString& publicFile) {
    // The output reads "<bits> SHA256:<hash> <comment> (<type>)"; value(1) takes the hash field,
    // or an empty string if there are fewer fields.
    return mustRun(QStringLiteral("ssh-keygen"),
                   {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                    QStringLiteral("-f"), publicFile})
        .split(QLatin1Char(' '))
        .value(1);
}

// A new OpenSSH key made by ssh-keygen: "ed25519", "rsa" or "ecdsa".
inline void keygen(const QString& path, const QString& type, const QString& passphrase = {},
                   const QString& comment = QStringLiteral("fixture")) {
    // -N with an empty passphrase makes an unencrypted key; -q keeps ssh-keygen quiet.
    QStringList args{QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                     passphrase, QStringLiteral("-C"), comment, QStringLiteral("-f"), path};
    // The parent folder is created first so ssh-keygen can write the key files into it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Only rsa gets an explicit size of 2048 bits; other types use ssh-keygen's default.
    if (type == QStringLiteral("rsa")) args << QStringLiteral("-b") << QStringLiteral("2048");
    mustRun(QStringLiteral("ssh-keygen"), args);
}

}  // namespace zorvik::test
