#include "core/ui/dialog_result.h"

#include <QDialog>
#include <QPromise>

#include <memory>

namespace zorvik {

QFuture<int> openDialog(QDialog* dialog) {
    struct State {
        QPromise<int> promise;
        bool done = false;
        void finish(int result) {
            if (done) return;
            done = true;
            promise.addResult(result);
            promise.finish();
        }
    };
    auto state = std::make_shared<State>();
    state->promise.start();
    QFuture<int> future = state->promise.future();
    QObject::connect(dialog, &QDialog::finished, dialog, [state](int result) { state->finish(result); });
    QObject::connect(dialog, &QObject::destroyed, [state] { state->finish(QDialog::Rejected); });
    dialog->open();
    return future;
}

}  // namespace zorvik
