#pragma once

// Tests that need a second process of their own (two programs sharing one file)
// start this test program again, running just one test that skips itself unless
// the parent's environment variables are set.

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace zorvik::test {

// This test program, started with only `testName` selected and `environment` added
// to this process's own; its standard output is kept for the parent, its errors
// pass through. Null when it could not start.
inline std::unique_ptr<QProcess> startThisProgram(const QString& testName, const QMap<QString, QString>& environment) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) childEnvironment.insert(it.key(), it.value());
    child->setProcessEnvironment(childEnvironment);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    if (!child->waitForStarted()) return nullptr;
    return child;
}

}  // namespace zorvik::test
