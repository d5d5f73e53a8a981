#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <variant>

class QCborValue;

namespace zorvik::cloud {

class CloudValue;
using CloudArray = QList<CloudValue>;
using CloudMap = QMap<QString, CloudValue>;

// A stored field read as another type than the caller asked for. Deliberately not a
// store error: callers that tolerate an unreachable store must still see bad data.
class CloudTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One field value of a document: null, bool, 64-bit integer, double, string,
// timestamp, array or map. Two further kinds exist only in writes: the server-time
// marker (replaced by the commit time) and the field-deletion marker.
class CloudValue {
public:
    enum class Type { Null, Bool, Integer, Double, String, Timestamp, Array, Map, ServerTimestamp, Delete };

    CloudValue() = default;
    CloudValue(std::nullptr_t) {}
    CloudValue(bool value) : _value(value) {}
    CloudValue(int value) : _value(qint64(value)) {}
    CloudValue(qint64 value) : _value(value) {}
    CloudValue(double value) : _value(value) {}
    CloudValue(const QString& value) : _value(value) {}
    CloudValue(const char* utf8) : _value(QString::fromUtf8(utf8)) {}
    CloudValue(const QDateTime& value);
    CloudValue(const CloudArray& value);
    CloudValue(const CloudMap& value);

    static CloudValue serverTimestamp();
    static CloudValue deleteField();

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isTimestamp() const { return type() == Type::Timestamp; }
    bool isArray() const { return type() == Type::Array; }
    bool isMap() const { return type() == Type::Map; }
    bool isSentinel() const { return type() == Type::ServerTimestamp || type() == Type::Delete; }

    // Each throws CloudTypeError when the value holds another type.
    bool toBool() const;
    qint64 toInteger() const;
    double toDouble() const;  // integers are widened
    QString toString() const;
    QDateTime toDateTime() const;  // in local time
    CloudArray toArray() const;
    CloudMap toMap() const;

    // Field equality as the store's queries see it: numbers compare by value
    // across integer and double, arrays and maps element by element.
    bool operator==(const CloudValue& other) const;
    bool operator!=(const CloudValue& other) const { return !(*this == other); }

    static QString typeName(Type type);

    // Storage form (CBOR); sentinels have none.
    QCborValue toCbor() const;
    static CloudValue fromCbor(const QCborValue& value);
    static QByteArray encodeMap(const CloudMap& map);
    static CloudMap decodeMap(const QByteArray& bytes);

private:
    struct ServerTime {};
    struct Deletion {};
    using Storage = std::variant<std::monostate, bool, qint64, double, QString, QDateTime,
                                 std::shared_ptr<const CloudArray>, std::shared_ptr<const CloudMap>,
                                 ServerTime, Deletion>;
    [[noreturn]] void wrongType(Type wanted) const;
    Storage _value;
};

// For readable failures in tests and logs; never used for storage.
QString describe(const CloudValue& value);

}  // namespace zorvik::cloud
