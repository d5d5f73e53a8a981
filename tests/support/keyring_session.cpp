/*
 * Gives the test process a Secret Service keyring. Unless the environment already names a session
 * bus, ensureKeyring starts a private dbus-daemon once per process, then a gnome-keyring-daemon on
 * it. It points this process's environment at both and waits until the keyring owns its bus name.
 * Both daemons live in one PrivateSession, deleted by a Qt post routine, which stops the keyring
 * before the bus.
 */
#include "support/keyring_session.h"

#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace zorvik::test {

namespace {

// A test program that crashes must not leave its daemons behind.
void endWithUs(QProcess& process) {
    // The modifier runs in the child between fork and exec, so the daemon itself asks for SIGTERM
    // when its parent dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

struct PrivateSession {
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> keyring;
    QString error;

    ~PrivateSession() {
        // The keyring daemon first, while its bus still exists.
        for (auto* p : {keyring.get(), bus.get()}) {
            if (p && p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(3000);
                }
            }
        }
    }

    void start() {
        // The runtime directory sits beside the test home and is made owner-only; canonicalPath
        // resolves the ".." so the variable and the bus socket path hold a plain absolute path.
        const QString base = TestEnvironment::home() + QStringLiteral("/../keyring-run");
        QDir().mkpath(base);
        QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString runtime = QDir(base).canonicalPath();
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

        bus = std::make_unique<QProcess>();
        endWithUs(*bus);
        bus->setProgram(QStringLiteral("dbus-daemon"));
        bus->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--address=unix:path=") + runtime + QStringLiteral("/bus")});
        bus->start();
        if (!bus->waitForStarted(10000)) {
            error = QStringLiteral("dbus-daemon does not start");
            return;
        }
        // With --print-address=1 the daemon writes its address to standard output; up to about ten
        // seconds are allowed for that first line, and an empty line counts as failure.
        QElapsedTimer t;
        t.start();
        while (!bus->canReadLine() && t.elapsed() < 10000) bus->waitForReadyRead(100);
        const QByteArray address = bus->readLine().trimmed();
        if (address.isEmpty()) {
            error = QStringLiteral("dbus-daemon gave no address");
            return;
        }
        // Set before the keyring daemon starts, so it and the dbus-send probes below inherit the
        // private bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        keyring = std::make_unique<QProcess>();
        endWithUs(*keyring);
        keyring->setProgram(QStringLiteral("gnome-keyring-daemon"));
        keyring->setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                               QStringLiteral("--components=secrets")});
        keyring->start();
        if (!keyring->waitForStarted(10000)) {
            error = QStringLiteral("gnome-keyring-daemon does not start");
            return;
        }
        // --unlock reads the unlock password from standard input; closing the write channel ends
        // that input.
        keyring->write("zorvik");
        keyring->waitForBytesWritten(5000);
        keyring->closeWriteChannel();
        // Ready once it owns the Secret Service name on the bus.
        t.restart();
        QByteArray lastProbe;
        // Polls NameHasOwner every 20 milliseconds, plus each probe's own run time, for up to ten
        // seconds; on timeout the error carries the daemon's output and the last probe's answer.
        while (t.elapsed() < 10000) {
            QProcess probe;
            probe.start(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                         QStringLiteral("string:org.freedesktop.secrets")});
            probe.waitForFinished(5000);
            const QByteArray answer = probe.readAllStandardOutput();
            if (answer.contains("boolean true")) return;
            lastProbe = answer + probe.readAllStandardError();
            QThread::msleep(20);
        }
        error = QStringLiteral("gnome-keyring-daemon does not serve org.freedesktop.secrets: ") +
                QString::fromLocal8Bit(keyring->readAllStandardError() + keyring->readAllStandardOutput() + lastProbe);
    }
};

}  // namespace

QString ensureKeyring() {
    // Read only at the first call, before a private session sets the variable, so later calls
    // still report the private session's error.
    static const bool outer = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    if (outer) return {};
    static PrivateSession* session = nullptr;
    if (!session) {
        session = new PrivateSession;
        session->start();
        // Stopped with the application object at the end of the test program.
        qAddPostRoutine([] {
            delete session;
            session = nullptr;
        });
    }
    return session ? session->error : QStringLiteral("keyring session already ended");
}

}  // namespace zorvik::test
