#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zorvik {

// A failure of the file system (opening, reading, writing, creating a folder); the
// message is the platform's own text.
class FileSystemException : public std::exception {
public:
    FileSystemException(QString message, QString path)
        : message_(std::move(message)), path_(std::move(path)), what_(message_.toStdString()) {}
    const QString& message() const { return message_; }
    const QString& path() const { return path_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    QString path_;
    std::string what_;
};

}  // namespace zorvik
