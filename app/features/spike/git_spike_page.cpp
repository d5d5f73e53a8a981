/*
 * Lays out an address field filled with a demo repository, optional user and token fields, a run
 * button, a selectable plain-text output, and a sign-out button. A click on the run button reads
 * the inputs on the UI thread. A detached coroutine then clones into targetFolderFor and reads the
 * status through the git service, turning any exception into one line of text. _running together
 * with the disabled button keeps one run at a time. The page is held through a QPointer, so a
 * result that arrives after the page is gone is dropped.
 */
#include "features/spike/git_spike_page.h"

#include "core/git/git_errors.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/ui/material_icons.h"
#include "features/auth/auth_providers.h"

#include <QCoroFuture>
#include <QCoroTask>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace zorvik {

namespace {

// A small public repository reachable over HTTPS.
const QString kDemoAddress = QStringLiteral("https://github.com/octocat/Hello-World.git");

// Picks the most specific text available. The three git error types are tried in turn, each with
// its own accessor, and any other exception falls back to what(), read as UTF-8.
QString textOf(const std::exception& error) {
    if (const auto* git = dynamic_cast<const GitOperationException*>(&error)) return git->message();
    if (const auto* hostKey = dynamic_cast<const HostKeyException*>(&error)) return hostKey->toString();
    if (const auto* libgit2 = dynamic_cast<const LibGit2Exception*>(&error)) return libgit2->message();
    return QString::fromUtf8(error.what());
}

// The caption is set as the field's buddy, and the field's object name lets it be found by name.
QLineEdit* labelledField(QVBoxLayout* column, QWidget* parent, const QString& label, const QString& name) {
    auto* caption = new QLabel(label, parent);
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    caption->setBuddy(field);
    column->addWidget(caption);
    column->addWidget(field);
    return field;
}

}  // namespace

GitSpikePage::GitSpikePage(ProviderContainer& container, QWidget* parent, DocumentsFolder documents)
    : QWidget(parent), _container(container), _documents(std::move(documents)) {
    // A missing callback falls back to the platform's documents folder. That folder can be empty,
    // and _run then reports it as an error.
    if (!_documents) {
        _documents = [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); };
    }
    setObjectName(QStringLiteral("GitSpikePage"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    auto* titleBar = new QWidget(this);
    auto* titleRow = new QHBoxLayout(titleBar);
    auto* title = new QLabel(QStringLiteral("Zorvik – libgit2-Spike"), titleBar);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    auto* signOut = new QToolButton(titleBar);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    signOut->setIcon(MaterialIcons::icon(QStringLiteral("logout")));
    signOut->setToolTip(QStringLiteral("Abmelden"));
    signOut->setAutoRaise(true);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(signOut);
    root->addWidget(titleBar);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    _address = labelledField(column, body, QStringLiteral("Repository-URL"), QStringLiteral("addressField"));
    _address->setText(kDemoAddress);
    _user = labelledField(column, body, QStringLiteral("Benutzer (optional)"), QStringLiteral("userField"));
    _token = labelledField(column, body, QStringLiteral("Token (optional)"), QStringLiteral("tokenField"));
    _token->setEchoMode(QLineEdit::Password);
    column->addSpacing(16);
    _button = new QPushButton(QStringLiteral("Klonen und Status lesen"), body);
    _button->setObjectName(QStringLiteral("cloneButton"));
    _button->setDefault(true);
    column->addWidget(_button);
    column->addSpacing(16);
    _output = new QLabel(body);
    _output->setObjectName(QStringLiteral("output"));
    _output->setTextFormat(Qt::PlainText);  // addresses and server messages are outside text
    _output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _output->setWordWrap(true);
    _output->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(_output, 1);
    root->addWidget(body, 1);

    connect(_button, &QPushButton::clicked, this, [this] { _run(); });
    connect(signOut, &QToolButton::clicked, this, [this] {
        auto auth = _container.read(authServiceProvider);
        // The sign-out task is not awaited. The shared_ptr passed in keeps the service alive while
        // the task runs, and a failure is only printed to stderr, never shown on the page.
        [](std::shared_ptr<AuthService> service) -> QCoro::Task<> {
            try {
                QCoro::Task<> signingOut = service->signOut();
                co_await signingOut;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "sign-out failed: %s\n", e.what());
            }
        }(auth);
    });
}

QString GitSpikePage::output() const {
    return _output->text();
}

QString GitSpikePage::targetFolderFor(const QString& documents, const QString& address) {
    QString last = address.trimmed().split(u'/').last();
    const QString name = QFileInfo(last).completeBaseName();
    return QDir(QDir(documents).filePath(QStringLiteral("zorvik_spike"))).filePath(name);
}

void GitSpikePage::_setRunning(bool running) {
    _running = running;
    _button->setEnabled(!running);
    _button->setText(running ? QStringLiteral("Läuft …") : QStringLiteral("Klonen und Status lesen"));
}

void GitSpikePage::_run() {
    // While a run is in progress this returns at once, so only one clone is ever started at a
    // time.
    if (_running) return;
    _setRunning(true);
    _output->clear();
    const QString address = _address->text().trimmed();
    const QString user = _user->text();
    const QString token = _token->text();
    // The git service, the inputs and the documents folder are all taken now and passed by value,
    // so the coroutine never reads the fields after it starts.
    auto git = _container.read(gitServiceProvider);
    QPointer<GitSpikePage> self(this);

    [](QPointer<GitSpikePage> page, std::shared_ptr<GitService> git, QString documents, QString address,
       QString user, QString token) -> QCoro::Task<> {
        QString result;
        try {
            // A documents folder that cannot be determined ends the run with this message before
            // any clone starts.
            if (documents.isEmpty()) throw std::runtime_error("Der Dokumentenordner ist nicht bestimmbar.");
            const QString target = targetFolderFor(documents, address);
            GitCredentialsPtr credentials;
            // Credentials are built only when a token is given. A user name without a token is
            // ignored, and the clone runs with null credentials.
            if (!token.isEmpty()) credentials = std::make_shared<TokenCredentials>(user, token);
            QFuture<void> cloning = git->clone(credentials, target, address);
            co_await cloning;
            QFuture<RepoStatus> reading = git->status(target);
            const RepoStatus status = co_await reading;
            // A detached HEAD has no branch name and is shown as "(detached)". The number shown is
            // the count of status entries.
            result = QStringLiteral("Geklont nach ") + target + QStringLiteral("\nBranch: ") +
                     status.branch.value_or(QStringLiteral("(detached)")) + QStringLiteral("\nÄnderungen: ") +
                     QString::number(status.changes.size());
        } catch (const std::exception& e) {
            result = QStringLiteral("Fehler: ") + textOf(e);
        } catch (...) {
            result = QStringLiteral("Fehler: unbekannter Fehler");
        }
        if (!page) co_return;  // the screen was closed meanwhile
        page->_output->setText(result);
        // Both success and failure reach this point, so the button is re-enabled either way, but
        // only when the page still exists.
        page->_setRunning(false);
    }(self, git, _documents(), address, user, token);
}

}  // namespace zorvik
