#pragma once

// The engine's own socket and TLS streams for libgit2 (registered once, right
// after libgit2 is initialised): connect and inactivity limits and cancellation
// as transfer_abort.h describes, TLS with OpenSSL. The certificate is verified
// against the trusted authorities and the host name or IP address, and then
// handed to libgit2's certificate callback as before.

#include <QString>

namespace zorvik::git {

void registerNetworkStreams();

// The authorities HTTPS trusts: the system's by default; once set, only these
// (a PEM file and/or a folder of hashed certificates). Also passed to libgit2.
void setCertificateLocations(const QString& file, const QString& folder = {});

}  // namespace zorvik::git
