#pragma once

namespace zorvik::git {

// Serves libgit2's "ssh://" (and scp-like) transfers with libssh instead of the
// libssh2 that libgit2 was built with: libssh signs with rsa-sha2-256/512, so RSA
// keys authenticate against current OpenSSH servers too. Host-key check,
// credentials and cancellation go through libgit2's callbacks as before.
// Called once, right after libgit2 is initialised.
void registerSshTransport();

}  // namespace zorvik::git
