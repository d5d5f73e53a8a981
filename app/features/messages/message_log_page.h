#pragma once

#include "features/messages/message_log.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;

// The recorded notices with their times, newest first; copy one, copy all, clear.
class MessageLogPage : public QWidget {
    Q_OBJECT
public:
    explicit MessageLogPage(QWidget* parent = nullptr);

    // All entries as one text: time, two blanks, text; entries apart by an empty line.
    QString allText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    void rebuild(const QList<LogEntry>& entries);
    void copy(const QString& text);

    AppBar* bar_;
    QToolButton* copyAll_;
    QToolButton* clear_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* list_ = nullptr;
    QList<LogEntry> entries_;
    bool started_ = false;
};

}  // namespace zorvik
