#pragma once

#include <QString>

namespace zorvik::cloud {

// Where the cloud layer keeps its data and the limits it enforces. The defaults are
// those of a normal installation; tests shorten the times and the key stretching.
struct CloudOptions {
    // The shared database; "outbox/" with the verification mails lies beside it.
    QString databasePath;
    // This installation's signed-in session (one per device, never shared).
    QString sessionPath;

    int pollIntervalMs = 100;  // how often changes of other processes are looked for
    int busyTimeoutMs = 5000;
    int passwordIterations = 210000;  // PBKDF2-HMAC-SHA256
    int minPasswordLength = 6;
    int maxSignInFailures = 5;  // per address within the window, then too-many-requests
    qint64 signInFailureWindowSeconds = 15 * 60;
    qint64 verificationMailIntervalSeconds = 60;  // per user
    qint64 verificationLinkLifetimeSeconds = 3 * 24 * 3600;
    qint64 idTokenLifetimeSeconds = 3600;

    // The per-user application-support folder of this installation; the database
    // moves elsewhere when ZORVIK_CLOUD_DATABASE names a file, so that several
    // installations on one machine can share one account database.
    static CloudOptions defaults();
    static QString defaultDatabasePath();
};

}  // namespace zorvik::cloud
