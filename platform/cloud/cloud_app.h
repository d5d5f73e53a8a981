#pragma once

#include "platform/cloud/cloud_auth.h"
#include "platform/cloud/cloud_options.h"
#include "platform/cloud/cloud_store.h"

#include <memory>

namespace zorvik::cloud {

namespace detail {
class Database;
}

// Usage from the application (providers in app/core/cloud and app/features/auth):
//
//   cloud::CloudStore* store = ref.watch(cloudStoreProvider);
//   QFuture<void> saving = store->doc("users/" + uid + "/settings/git_author").set({{"name", n}, {"email", e}});
//   co_await saving;   // each await in a statement of its own, on a named local
//   QFuture<cloud::QuerySnapshot> querying =
//       store->collection("users/" + uid + "/repositories").where("auth_profile_id", id).get();
//   const cloud::QuerySnapshot snap = co_await querying;
//   auto batch = store->batch();
//   batch.update(ref, {{"auth_profile_id", cloud::CloudValue::deleteField()}}).remove(other);
//   QFuture<void> committing = batch.commit();
//   co_await committing;
//   cloud::CloudListener l = ref.snapshots(owner, [](const cloud::DocumentSnapshot& s) { ... },
//                                          [](std::exception_ptr e) { ... });
//
// Failures: cloud::CloudStoreException / cloud::CloudAuthException with code();
// reading a field as the wrong type throws cloud::CloudTypeError.
//
// One cloud project as the application sees it: the account service and the
// document store over one database connection. The application uses the default
// one; tests make their own over temporary folders (two of them on one database
// act as two devices).
class CloudApp {
public:
    explicit CloudApp(const CloudOptions& options);
    ~CloudApp();
    CloudApp(const CloudApp&) = delete;
    CloudApp& operator=(const CloudApp&) = delete;

    CloudAuth* auth() { return _auth.get(); }
    CloudStore* store() { return _store.get(); }
    const CloudOptions& options() const { return _options; }

    // The application's app; created with CloudOptions::defaults() on first use
    // unless initializeDefault came first. Lives until the application object ends.
    static CloudApp* defaultApp();
    static CloudApp* initializeDefault(const CloudOptions& options);

private:
    CloudOptions _options;
    std::shared_ptr<detail::Database> _database;
    std::unique_ptr<CloudAuth> _auth;
    std::unique_ptr<CloudStore> _store;
};

}  // namespace zorvik::cloud
