#pragma once

// Shared pieces of the large-file transfer tests: one CA per program that both
// libgit2 and the LFS client trust, and checks on failures.

#include "core/git/git_errors.h"
#include "core/git/lfs/lfs_transfer.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/lfs_server.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <functional>
#include <optional>

namespace zorvik::test {

// Trust is process-wide and other tests of the same program may trust a CA of their
// own in between: every call trusts this one again.
inline const TestCa& lfsTestCa() {
    static const TestCa* ca = new TestCa;
    ca->trustInLibgit2();
    git::setLfsCertificateAuthorities(ca->certificateFile());
    // git-lfs, the other client, prefers this variable over its configuration;
    // the machine may set it to the system's list.
    qputenv("GIT_SSL_CAINFO", ca->certificateFile().toUtf8());
    return *ca;
}

inline LfsPointer pointerOf(const QByteArray& content) {
    return {QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
            content.size()};
}

// Runs `action`, which must fail with an LfsException, and answers it.
inline std::optional<git::LfsException> lfsError(const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "expected an LfsException, it succeeded";
    } catch (const git::LfsException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected an LfsException, got: " << e.what();
    }
    return std::nullopt;
}

}  // namespace zorvik::test
