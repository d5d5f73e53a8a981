#pragma once

#include "core/ui/dialog_fit.h"

#include <QDialog>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>
#include <utility>

namespace zorvik {

// Opens `dialog` window-modal without blocking (QDialog::open) and answers what
// `answer` reads from it when it finishes (called before a WA_DeleteOnClose dialog
// goes). A dialog deleted before it finished answers `whenGone`, so an awaiting flow
// always resumes. The dialog fits its content and Enter presses its main button,
// never a destructive one; a press on the window it blocks leaves it the keyboard.
template <typename T>
QFuture<T> openDialogFor(QDialog* dialog, std::function<T(QDialog&, int result)> answer, T whenGone) {
    struct State {
        QPromise<T> promise;
        bool done = false;
        void finish(T value) {
            if (done) return;
            done = true;
            promise.addResult(std::move(value));
            promise.finish();
        }
    };
    auto state = std::make_shared<State>();
    state->promise.start();
    QFuture<T> future = state->promise.future();
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [state, dialog, answer = std::move(answer)](int result) { state->finish(answer(*dialog, result)); });
    QObject::connect(dialog, &QObject::destroyed,
                     [state, whenGone = std::move(whenGone)] { state->finish(whenGone); });
    chooseDefaultButton(dialog);
    fitDialogToContent(dialog);
    keepActiveOverItsWindow(dialog);
    dialog->open();
    return future;
}

// The same, answering the dialog's result code (Rejected when it went unfinished).
QFuture<int> openDialog(QDialog* dialog);

}  // namespace zorvik
