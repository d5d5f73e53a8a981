#include "core/ui/dialog_result.h"

namespace zorvik {

QFuture<int> openDialog(QDialog* dialog) {
    // Answers the raw result code, or Rejected when the dialog is destroyed first.
    return openDialogFor<int>(dialog, [](QDialog&, int result) { return result; }, QDialog::Rejected);
}

}  // namespace zorvik
