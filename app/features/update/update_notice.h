#pragma once

#include "core/state/provider_container.h"
#include "features/update/update_check.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace zorvik {

// Where this build looks for a newer version; the deployment's web host unless
// overridden.
extern const Provider<UpdateSource> updateSourceProvider;

// The newer version's text or nothing; asked once, the first time it is watched, and
// kept for the rest of the run.
QFuture<std::optional<QString>> availableUpdate(Ref ref);
extern const FutureProvider<std::optional<QString>> availableUpdateProvider;

// The card at the top of the repository list that announces a newer version with a
// button to the download page. It takes no space while the check runs, after it
// failed and when there is nothing newer.
class UpdateNotice : public QFrame {
    Q_OBJECT
public:
    // Shows a plain notice of the standard duration, outside the message log; the
    // window's notice unless replaced.
    using ShowNotice = std::function<void(const QString& text)>;

    explicit UpdateNotice(ProviderContainer& container, QWidget* parent = nullptr);

    void setShowNotice(ShowNotice showNotice) { showNotice_ = std::move(showNotice); }

    // Opens the download page in the browser.
    void _open();

private:
    QPointer<ProviderContainer> container_;
    QLabel* text_;
    ShowNotice showNotice_;
    std::optional<QString> version_;
};

}  // namespace zorvik
