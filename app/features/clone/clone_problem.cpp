/*
 * Tells the user that the folder a registry entry is assigned to on this device cannot be used,
 * and offers to check again, clone afresh or drop the assignment. describeCloneProblem and
 * cloneProblemConsequence supply the texts for both a modal question, showCloneProblemDialog,
 * which hands the answer to _apply, and a full page, CloneProblemView. The page builds its widgets
 * in the constructor but starts its Watcher only on first show; from then on the health and
 * resolved path of the stored path drive its texts and which buttons show. Re-cloning goes through
 * CloneDialog::ask, and forgetting through forgetCloneOnThisDevice.
 */
#include "features/clone/clone_problem.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/dialog_result.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "features/clone/clone_dialog.h"
#include "features/clone/clone_to_device.h"
#include "features/error_text/describe_error.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// Own result codes, apart from QDialog's Rejected (0) and Accepted (1), so the answer tells which
// action was chosen; any other result, e.g. closing the window, means neither.
constexpr int kRecloneResult = 10;
constexpr int kForgetResult = 11;

// Plain text keeps paths and error messages from being read as rich-text markup.
QLabel* plainLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The error's own text, as the engine or the store wrote it; never a login.
QString technicalText(const std::exception_ptr& error) {
    // An empty pointer gives empty text; an exception not derived from std::exception gives "?".
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return maskCredentials(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return QStringLiteral("?");
}

}  // namespace

// Any health other than the two named cases, ok included, falls to the unreadable text, so the
// page can use ok for a health it does not know.
QString describeCloneProblem(CloneHealth health, const QString& path, const AppLocalizations& texts) {
    switch (health) {
    case CloneHealth::notARepository:
        return texts.cloneProblemNotARepository(path);
    case CloneHealth::missing:
        return texts.cloneProblemMissing(path);
    case CloneHealth::ok:
        break;
    }
    return texts.cloneProblemUnreadable(path);
}

// Only the two named cases have a consequence; the empty string tells callers to omit or hide it.
QString cloneProblemConsequence(CloneHealth health, const AppLocalizations& texts) {
    switch (health) {
    case CloneHealth::notARepository:
        return texts.cloneProblemNotARepositoryConsequence();
    case CloneHealth::missing:
        return texts.cloneProblemMissingConsequence();
    case CloneHealth::ok:
        break;
    }
    return {};
}

QCoro::Task<bool> showCloneProblemDialog(QWidget* context, ProviderContainer& container, QString storedPath,
                                         RepoEntry entry, CloneHealth health) {
    // These pointers detect whether the caller or the container was destroyed while awaiting;
    // after each await the coroutine then gives up with false.
    QPointer<QWidget> caller(context);
    QPointer<ProviderContainer> alive(&container);
    // The dialog names the resolved folder, not the stored path, so it waits for the resolution
    // first.
    QFuture<QString> resolving = container.future(resolvedClonePathProvider(storedPath));
    const QString folder = co_await resolving;
    if (!caller || !alive) co_return false;

    const AppLocalizations& texts = l10n(caller);
    auto* dialog = new QDialog(caller);
    dialog->setObjectName(QStringLiteral("cloneProblemDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts.cloneProblemTitle());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* icon = new MaterialIconLabel(QStringLiteral("warning_amber"), 28, dialog);
    icon->setObjectName(QStringLiteral("cloneProblemIcon"));
    icon->setRole(IconRole::error);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("cloneProblemTitle"), dialog);
    title->setText(texts.cloneProblemTitle());
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* text = plainLabel(QStringLiteral("cloneProblemText"), dialog);
    text->setText(describeCloneProblem(health, folder, texts));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFixedWidth(440);
    column->addWidget(text);
    const QString consequence = cloneProblemConsequence(health, texts);
    if (!consequence.isEmpty()) {
        auto* after = plainLabel(QStringLiteral("cloneProblemConsequence"), dialog);
        after->setText(consequence);
        after->setProperty("tone", QStringLiteral("variant"));
        after->setFixedWidth(440);
        column->addWidget(after);
    }
    column->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* close = new QPushButton(texts.cloneProblemClose(), dialog);
    close->setObjectName(QStringLiteral("cloneProblemClose"));
    close->setFlat(true);
    close->setProperty("variant", QStringLiteral("text"));
    close->setAutoDefault(false);
    auto* forget = new QPushButton(texts.cloneProblemForget(), dialog);
    forget->setObjectName(QStringLiteral("cloneProblemForget"));
    forget->setProperty("variant", QStringLiteral("outlined"));
    forget->setAutoDefault(false);
    auto* reclone = new QPushButton(texts.cloneProblemReclone(), dialog);
    reclone->setObjectName(QStringLiteral("cloneProblemReclone"));
    // Enter re-clones; the other two buttons are not auto-default, so focus never hands them the
    // default role.
    reclone->setDefault(true);
    row->addWidget(close);
    row->addWidget(forget);
    row->addWidget(reclone);
    column->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(forget, &QPushButton::clicked, dialog, [dialog] { dialog->done(kForgetResult); });
    QObject::connect(reclone, &QPushButton::clicked, dialog, [dialog] { dialog->done(kRecloneResult); });

    QFuture<int> answering = openDialog(dialog);
    const int answer = co_await answering;
    if (!caller || !alive) co_return false;
    // Close, Escape or any other result returns false with nothing applied.
    if (answer != kRecloneResult && answer != kForgetResult) co_return false;
    const CloneProblemChoice choice = answer == kRecloneResult ? CloneProblemChoice::reclone : CloneProblemChoice::forget;
    // The container is dereferenced only after the check above confirmed it still exists.
    auto applying = _apply(caller, *alive, entry, choice);
    const bool applied = co_await applying;
    co_return applied;
}

// Forgetting answers true once forgetCloneOnThisDevice finishes; a failure there propagates out of
// this coroutine. Re-cloning answers what the clone dialog answers, false when it was left.
QCoro::Task<bool> _apply(QWidget* context, ProviderContainer& container, RepoEntry entry, CloneProblemChoice choice) {
    if (choice == CloneProblemChoice::forget) {
        auto forgetting = forgetCloneOnThisDevice(container, entry);
        co_await forgetting;
        co_return true;
    }
    QFuture<bool> cloning = CloneDialog::ask(context, entry);
    const bool cloned = co_await cloning;
    co_return cloned;
}

// ---- the page ------------------------------------------------------------------------

CloneProblemView::CloneProblemView(RepoEntry entry, QString storedPath, std::exception_ptr error,
                                   std::function<void()> onRetry, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent),
      entry_(std::move(entry)),
      storedPath_(std::move(storedPath)),
      error_(std::move(error)),
      onRetry_(std::move(onRetry)),
      onDone_(std::move(onDone)) {
    setObjectName(QStringLiteral("CloneProblemView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("cloneProblemScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* canvas = new QWidget(scroll);
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(24, 24, 24, 24);
    auto* content = new QWidget(canvas);
    // The content is capped at maximumWidth and centred by equal stretches on both sides; its
    // stretch factor of 100 lets it take the width first.
    content->setMaximumWidth(maximumWidth);
    centre->addStretch(1);
    centre->addWidget(content, 100);
    centre->addStretch(1);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Together with the stretch at the end, this centres the column vertically.
    column->addStretch(1);
    icon_ = new MaterialIconLabel(QStringLiteral("folder_off"), 48, content);
    icon_->setObjectName(QStringLiteral("cloneProblemPageIcon"));
    icon_->setRole(IconRole::error);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    title_ = plainLabel(QStringLiteral("cloneProblemPageTitle"), content);
    title_->setProperty("textStyle", QStringLiteral("titleLarge"));
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    description_ = plainLabel(QStringLiteral("cloneProblemPageText"), content);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(description_);
    consequence_ = plainLabel(QStringLiteral("cloneProblemPageConsequence"), content);
    consequence_->setAlignment(Qt::AlignHCenter);
    consequence_->setProperty("textStyle", QStringLiteral("bodySmall"));
    consequence_->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(consequence_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    retry_ = new QPushButton(content);
    retry_->setObjectName(QStringLiteral("cloneProblemCheckAgain"));
    retry_->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), IconRole::primary));
    retry_->setProperty("variant", QStringLiteral("outlined"));
    retry_->setAutoDefault(false);
    forget_ = new QPushButton(content);
    forget_->setObjectName(QStringLiteral("cloneProblemPageForget"));
    forget_->setProperty("variant", QStringLiteral("outlined"));
    forget_->setAutoDefault(false);
    reclone_ = new QPushButton(content);
    reclone_->setObjectName(QStringLiteral("cloneProblemPageReclone"));
    reclone_->setIcon(MaterialIcons::icon(QStringLiteral("download"), IconRole::onSurface));
    reclone_->setAutoDefault(false);
    buttons->addWidget(retry_);
    buttons->addWidget(forget_);
    buttons->addWidget(reclone_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    detailsToggle_ = new QToolButton(content);
    detailsToggle_->setObjectName(QStringLiteral("cloneProblemDetailsToggle"));
    detailsToggle_->setCheckable(true);
    detailsToggle_->setChecked(false);
    detailsToggle_->setAutoRaise(true);
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setArrowType(Qt::RightArrow);
    column->addWidget(detailsToggle_, 0, Qt::AlignHCenter);
    details_ = plainLabel(QStringLiteral("cloneProblemDetails"), content);
    // The technical text is fixed at construction from the given error and stays hidden until the
    // toggle opens it.
    details_->setText(technicalText(error_));
    details_->setProperty("textStyle", QStringLiteral("bodySmall"));
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->hide();
    column->addWidget(details_);
    column->addStretch(1);
    scroll->setWidget(canvas);

    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
        detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        details_->setVisible(open);
    });
    // Only calls onRetry_ when one was given; the check itself is left to the view's owner.
    connect(retry_, &QPushButton::clicked, this, guarded("checking the clone again", [this] {
                if (onRetry_) onRetry_();
            }));
    connect(reclone_, &QPushButton::clicked, this,
            guarded("cloning again", [this] { runDetached(_reclone(), "CloneProblemView::_reclone"); }));
    connect(forget_, &QPushButton::clicked, this,
            guarded("removing the assignment", [this] { runDetached(_forget(), "CloneProblemView::_forget"); }));
}

void CloneProblemView::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the view is shown in.
    if (!started_) start();
    QWidget::showEvent(event);
}

void CloneProblemView::start() {
    // Set first so later show events never create a second watcher; the watcher is a child of the
    // view.
    started_ = true;
    new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        const AppLocalizations& texts = l10n(this);
        const AsyncValue<CloneHealth> health = w.watch(cloneHealthProvider(storedPath_));
        const AsyncValue<QString> folder = w.watch(resolvedClonePathProvider(storedPath_));
        // A health that failed or is still loading counts as no problem: the title is the
        // unreadable title, ok falls to the unreadable description, and the consequence, reclone
        // and forget are hidden. The path shown is the resolved one, else the stored one.
        const CloneHealth* known = health.hasError() ? nullptr : health.valueOrNull();
        const QString* resolved = folder.hasError() ? nullptr : folder.valueOrNull();
        problem_ = known && *known != CloneHealth::ok;
        const CloneHealth shown = known ? *known : CloneHealth::ok;
        title_->setText(problem_ ? texts.cloneProblemUnreachable() : texts.cloneProblemUnreadableTitle());
        description_->setText(describeCloneProblem(shown, resolved ? *resolved : storedPath_, texts));
        consequence_->setText(cloneProblemConsequence(shown, texts));
        consequence_->setVisible(problem_);
        retry_->setText(texts.cloneProblemCheckAgain());
        reclone_->setText(texts.cloneProblemReclone());
        forget_->setText(texts.cloneProblemForget());
        reclone_->setVisible(problem_);
        forget_->setVisible(problem_);
        // Follows working_, so a rebuild during a forget keeps both buttons disabled.
        reclone_->setEnabled(!working_);
        forget_->setEnabled(!working_);
        detailsToggle_->setText(texts.cloneProblemTechnicalDetails());
    });
}

QCoro::Task<> CloneProblemView::_reclone() {
    // Re-cloning only checks working_ and does not set it; onDone_ runs only after a successful
    // clone and only while the view still exists.
    if (working_) co_return;
    QPointer<CloneProblemView> self(this);
    QFuture<bool> cloning = CloneDialog::ask(this, entry_);
    const bool cloned = co_await cloning;
    if (self && cloned && self->onDone_) self->onDone_();
}

QCoro::Task<> CloneProblemView::_forget() {
    if (working_) co_return;
    QPointer<CloneProblemView> self(this);
    // working_ and the disabled buttons keep a second forget or a re-clone from starting during
    // the await.
    working_ = true;
    reclone_->setEnabled(false);
    forget_->setEnabled(false);
    std::exception_ptr failure;
    try {
        auto forgetting = forgetCloneOnThisDevice(ProviderContainer::of(this), entry_);
        co_await forgetting;
    } catch (...) {
        failure = std::current_exception();
    }
    // If the view was destroyed meanwhile nothing is touched, onDone_ included; otherwise the
    // buttons come back whether the forget worked or not.
    if (!self) co_return;
    working_ = false;
    reclone_->setEnabled(true);
    forget_->setEnabled(true);
    // A failure keeps the page with a notice; only success calls onDone_.
    if (failure) {
        const AppLocalizations& texts = l10n(this);
        showPlainNotice(this, texts.errorWithMessage(describeError(texts, failure)));
        co_return;
    }
    if (onDone_) onDone_();
}

}  // namespace zorvik
