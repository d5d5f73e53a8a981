#pragma once

#include <QCoroTask>
#include <QString>

namespace zorvik {

// Turns a prompt into a suggested commit message; fails with AiUnavailableException.
class CommitMessageSuggester {
public:
    virtual ~CommitMessageSuggester() = default;
    virtual QCoro::Task<QString> suggest(QString prompt) = 0;
};

}  // namespace zorvik
