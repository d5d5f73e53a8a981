#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class IdentityFields;
class ProviderContainer;

// The user's preferences: theme mode, language and pull mode (applied at once by
// AppPreferences), the way to the SSH keys and to the Gemini key, and for a signed-in
// user the global identity used for commits on every device.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumColumnWidth = 560;

    explicit SettingsPage(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    QWidget* addRow(QVBoxLayout* column, const QString& icon, const QString& objectName, QLabel** title,
                    QLabel** subtitle, std::function<void()> onClicked);

    bool started_ = false;
    AppBar* bar_;
    QLabel* appearance_;
    QLabel* modeLabel_;
    QButtonGroup* modes_;
    QLabel* languageLabel_;
    QButtonGroup* languages_;
    QRadioButton* languageSystem_;
    QLabel* languageHint_;
    QLabel* pullLabel_;
    QButtonGroup* pullModes_;
    QLabel* pullHint_;
    QLabel* sshTitle_;
    QLabel* geminiTitle_;
    QLabel* geminiSubtitle_;
    QVBoxLayout* column_;
    QPointer<QWidget> identity_;
    QString identityUid_;
    bool hasGeminiKey_ = false;
};

// The global identity section of the settings page: name and e-mail address for
// commits, loaded when it is shown and saved to the user's author document.
class GlobalIdentity : public QWidget {
    Q_OBJECT
public:
    explicit GlobalIdentity(QWidget* parent = nullptr);

    // Puts the global author into the fields once it is known.
    QCoro::Task<void> _load();
    QCoro::Task<void> _save();
    void retranslate();

private:
    void setBusy(bool busy);

    QLabel* heading_;
    QLabel* text_;
    QLineEdit* name_;
    QLineEdit* email_;
    IdentityFields* fields_;
    QPushButton* save_;
    bool busy_ = false;
};

}  // namespace zorvik
