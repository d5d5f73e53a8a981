/*
 * Shared helpers for the hosting tests. failureOf runs a task to its end and returns the
 * RemoteApiException it throws. kindName turns an error kind into text that gtest can print and
 * compare. familiesOn pairs each service family with its made-up host and the matching fake on one
 * HostingNetwork.
 */
#pragma once

#include "features/hosting/gitea_api.h"
#include "features/hosting/github_api.h"
#include "features/hosting/gitlab_api.h"
#include "support/async_helpers.h"
#include "support/hosting_network.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zorvik::test {

// The failure a task ends with; a failed expectation (and a default value) when it succeeds.
template <typename T>
RemoteApiException failureOf(QCoro::Task<T> task) {
    try {
        // Only RemoteApiException is caught here; any other exception propagates and fails the
        // test as an error.
        awaitTask(std::move(task));
    } catch (const RemoteApiException& error) {
        return error;
    }
    ADD_FAILURE() << "the request did not fail";
    // A value must still be returned after the failure is recorded, and the kind chosen here
    // carries no meaning.
    return RemoteApiException(RemoteErrorKind::unsupportedHost, QString());
}

inline const char* kindName(RemoteErrorKind kind) {
    switch (kind) {
    case RemoteErrorKind::unauthorized: return "unauthorized";
    case RemoteErrorKind::forbidden: return "forbidden";
    case RemoteErrorKind::rateLimited: return "rateLimited";
    case RemoteErrorKind::network: return "network";
    case RemoteErrorKind::unexpected: return "unexpected";
    case RemoteErrorKind::unsupportedHost: return "unsupportedHost";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// The three families on the network's fakes.
struct FamilyOnNetwork {
    RemoteProvider family;
    QString host;
    FakeHostingApi* fake;
};

inline QList<FamilyOnNetwork> familiesOn(HostingNetwork& net) {
    // The order github, gitlab, gitea follows each family's index, which StatusTable uses to pick
    // its entry. The fake pointers stay valid only while net lives.
    return {{RemoteProvider::github, QStringLiteral("github.test"), &net.github},
            {RemoteProvider::gitlab, QStringLiteral("gitlab.test"), &net.gitlab},
            {RemoteProvider::gitea, QStringLiteral("gitea.test"), &net.gitea}};
}

}  // namespace zorvik::test
