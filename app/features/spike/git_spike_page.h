#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvik {

class ProviderContainer;

// A diagnostic screen that runs the git engine end to end without the repository
// registry: clone an address into a scratch folder below the documents folder and
// report the branch and the number of status rows. Its texts are German only.
class GitSpikePage : public QWidget {
    Q_OBJECT

public:
    using DocumentsFolder = std::function<QString()>;

    explicit GitSpikePage(ProviderContainer& container, QWidget* parent = nullptr,
                          DocumentsFolder documents = {});

    bool running() const { return _running; }
    QString output() const;

    // The scratch folder for an address: documents/zorvik_spike/<last segment
    // without its extension>.
    static QString targetFolderFor(const QString& documents, const QString& address);

private:
    void _run();
    void _setRunning(bool running);

    ProviderContainer& _container;
    DocumentsFolder _documents;
    QLineEdit* _address = nullptr;
    QLineEdit* _user = nullptr;
    QLineEdit* _token = nullptr;
    QPushButton* _button = nullptr;
    QLabel* _output = nullptr;
    bool _running = false;
};

}  // namespace zorvik
