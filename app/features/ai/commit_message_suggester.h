#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace zorvik {

// Turns a prompt into a suggested commit message; fails with AiUnavailableException.
class CommitMessageSuggester {
public:
    virtual ~CommitMessageSuggester() = default;
    // With `askedBy`, a request still running when that object goes is dropped.
    virtual QCoro::Task<QString> suggest(QString prompt, QPointer<QObject> askedBy = {}) = 0;
};

}  // namespace zorvik
