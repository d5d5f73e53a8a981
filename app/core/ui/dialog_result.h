#pragma once

#include <QFuture>

class QDialog;

namespace zorvik {

// Opens `dialog` window-modal without blocking (QDialog::open) and answers its result
// code once it finishes. A dialog deleted before it finished counts as rejected, so an
// awaiting flow always resumes.
QFuture<int> openDialog(QDialog* dialog);

}  // namespace zorvik
