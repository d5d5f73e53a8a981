#pragma once

// Errors of the small platform services: a rejected argument and a program that
// could not be started.

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace zorvik {

class ArgumentException : public std::invalid_argument {
public:
    ArgumentException(QString name, QString message, QString invalidValue)
        : std::invalid_argument(message.toStdString()),
          _name(std::move(name)), _message(std::move(message)), _invalidValue(std::move(invalidValue)) {}

    const QString& name() const { return _name; }
    const QString& message() const { return _message; }
    const QString& invalidValue() const { return _invalidValue; }

private:
    QString _name;
    QString _message;
    QString _invalidValue;
};

class ProcessException : public std::runtime_error {
public:
    ProcessException(QString executable, QStringList arguments, QString message)
        : std::runtime_error(textOf(executable, arguments, message).toStdString()),
          _executable(std::move(executable)), _arguments(std::move(arguments)), _message(std::move(message)) {}

    const QString& executable() const { return _executable; }
    const QStringList& arguments() const { return _arguments; }
    // The reason alone, without the command; what callers show after their prefix.
    const QString& message() const { return _message; }

private:
    static QString textOf(const QString& executable, const QStringList& arguments, const QString& message) {
        return QStringLiteral("%1 (Programm „%2“, Argumente: %3)")
            .arg(message, executable, arguments.join(QStringLiteral(", ")));
    }

    QString _executable;
    QStringList _arguments;
    QString _message;
};

}  // namespace zorvik
