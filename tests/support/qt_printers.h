/*
 * Gives gtest readable failure output for Qt strings, lists, times, sizes and rectangles. gtest
 * finds PrintTo by argument-dependent lookup, so the overloads sit in Qt's namespace, which
 * QT_BEGIN_NAMESPACE opens when Qt is built with one.
 */
#pragma once

// Readable gtest output for Qt values.

#include <QByteArray>
#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[';
    // A list prints as ["a", "b"]: the separator goes before every item but the first.
    for (qsizetype i = 0; i < l.size(); ++i) *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << ']';
}
inline void PrintTo(const QDateTime& d, std::ostream* os) {
    *os << d.toString(Qt::ISODateWithMs).toStdString();
}
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.width() << 'x' << r.height() << (r.x() < 0 ? "" : "+") << r.x() << (r.y() < 0 ? "" : "+") << r.y();
}
inline void PrintTo(const QRectF& r, std::ostream* os) {
    *os << r.width() << 'x' << r.height() << '+' << r.x() << '+' << r.y();
}
// For messages streamed after an expectation.
inline std::ostream& operator<<(std::ostream& os, const QRect& r) {
    PrintTo(r, &os);
    return os;
}
inline std::ostream& operator<<(std::ostream& os, const QSize& s) {
    PrintTo(s, &os);
    return os;
}
QT_END_NAMESPACE
