/*
 * Implements CloudValue as a std::variant of ten kinds, in which arrays and maps sit behind shared
 * pointers to const data and timestamps are kept in UTC. Each typed getter checks the kind first
 * and throws CloudTypeError through wrongType when it differs, so callers never reach a bad
 * std::get. Equality treats integers and doubles as one numeric kind, as the store's query filters
 * need. The CBOR functions give the storage form and refuse the two write markers, and describe
 * renders values as text for tests and logs.
 */
#include "platform/cloud/cloud_value.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QStringList>

#include <cmath>

namespace zorvik::cloud {

// Kept in UTC. toDateTime converts back to local time, so the reader gets the same instant in its
// own zone.
CloudValue::CloudValue(const QDateTime& value) : _value(value.toUTC()) {}
// Copying a CloudValue copies only the shared pointer, so copies share one array or map. toArray
// and toMap hand out copies, so the shared contents are never changed.
CloudValue::CloudValue(const CloudArray& value) : _value(std::make_shared<const CloudArray>(value)) {}
CloudValue::CloudValue(const CloudMap& value) : _value(std::make_shared<const CloudMap>(value)) {}

// The markers are assigned after default construction because no constructor takes the private tag
// types.
CloudValue CloudValue::serverTimestamp() {
    CloudValue v;
    v._value = ServerTime{};
    return v;
}

CloudValue CloudValue::deleteField() {
    CloudValue v;
    v._value = Deletion{};
    return v;
}

// The cases follow the order of the alternatives in Storage: 0 is std::monostate for null, 6 and 7
// are the array and map pointers, and the default is Deletion. Reordering Storage means changing
// this switch and the one in toCbor.
CloudValue::Type CloudValue::type() const {
    switch (_value.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2: return Type::Integer;
    case 3: return Type::Double;
    case 4: return Type::String;
    case 5: return Type::Timestamp;
    case 6: return Type::Array;
    case 7: return Type::Map;
    case 8: return Type::ServerTimestamp;
    default: return Type::Delete;
    }
}

QString CloudValue::typeName(Type type) {
    switch (type) {
    case Type::Null: return QStringLiteral("null");
    case Type::Bool: return QStringLiteral("bool");
    case Type::Integer: return QStringLiteral("integer");
    case Type::Double: return QStringLiteral("double");
    case Type::String: return QStringLiteral("string");
    case Type::Timestamp: return QStringLiteral("timestamp");
    case Type::Array: return QStringLiteral("array");
    case Type::Map: return QStringLiteral("map");
    case Type::ServerTimestamp: return QStringLiteral("server timestamp");
    case Type::Delete: return QStringLiteral("field deletion");
    }
    return {};
}

// The message names both kinds. For example, toBool on a string throws "expected a bool but found
// a string".
void CloudValue::wrongType(Type wanted) const {
    throw CloudTypeError(QStringLiteral("expected a %1 but found a %2")
                             .arg(typeName(wanted), typeName(type()))
                             .toStdString());
}

bool CloudValue::toBool() const {
    if (!isBool()) wrongType(Type::Bool);
    return std::get<bool>(_value);
}

qint64 CloudValue::toInteger() const {
    if (!isInteger()) wrongType(Type::Integer);
    return std::get<qint64>(_value);
}

double CloudValue::toDouble() const {
    if (isInteger()) return double(std::get<qint64>(_value));
    if (!isDouble()) wrongType(Type::Double);
    return std::get<double>(_value);
}

QString CloudValue::toString() const {
    if (!isString()) wrongType(Type::String);
    return std::get<QString>(_value);
}

QDateTime CloudValue::toDateTime() const {
    if (!isTimestamp()) wrongType(Type::Timestamp);
    return std::get<QDateTime>(_value).toLocalTime();
}

CloudArray CloudValue::toArray() const {
    if (!isArray()) wrongType(Type::Array);
    return *std::get<std::shared_ptr<const CloudArray>>(_value);
}

CloudMap CloudValue::toMap() const {
    if (!isMap()) wrongType(Type::Map);
    return *std::get<std::shared_ptr<const CloudMap>>(_value);
}

bool CloudValue::operator==(const CloudValue& other) const {
    const Type a = type();
    const Type b = other.type();
    const bool aNumber = a == Type::Integer || a == Type::Double;
    const bool bNumber = b == Type::Integer || b == Type::Double;
    if (aNumber && bNumber) {
        if (a == Type::Integer && b == Type::Integer) return toInteger() == other.toInteger();
        return toDouble() == other.toDouble();
    }
    if (a != b) return false;
    switch (a) {
    case Type::Null:
    case Type::ServerTimestamp:
    // These kinds carry no payload, so any two values of the same one of these kinds are equal.
    case Type::Delete: return true;
    case Type::Bool: return toBool() == other.toBool();
    // The kinds are already known to match, so the variant is read directly.
    case Type::String: return std::get<QString>(_value) == std::get<QString>(other._value);
    case Type::Timestamp: return std::get<QDateTime>(_value) == std::get<QDateTime>(other._value);
    case Type::Array:
        return *std::get<std::shared_ptr<const CloudArray>>(_value) ==
               *std::get<std::shared_ptr<const CloudArray>>(other._value);
    case Type::Map:
        return *std::get<std::shared_ptr<const CloudMap>>(_value) ==
               *std::get<std::shared_ptr<const CloudMap>>(other._value);
    default: return false;
    }
}

QCborValue CloudValue::toCbor() const {
    switch (type()) {
    case Type::Null: return QCborValue(nullptr);
    case Type::Bool: return QCborValue(std::get<bool>(_value));
    case Type::Integer: return QCborValue(std::get<qint64>(_value));
    case Type::Double: return QCborValue(std::get<double>(_value));
    case Type::String: return QCborValue(std::get<QString>(_value));
    case Type::Timestamp: return QCborValue(std::get<QDateTime>(_value));
    case Type::Array: {
        QCborArray array;
        for (const CloudValue& v : *std::get<std::shared_ptr<const CloudArray>>(_value)) array.append(v.toCbor());
        return array;
    }
    case Type::Map: {
        QCborMap map;
        const CloudMap& m = *std::get<std::shared_ptr<const CloudMap>>(_value);
        for (auto it = m.cbegin(); it != m.cend(); ++it) map.insert(it.key(), it.value().toCbor());
        return map;
    }
    // Server-time and deletion markers reach here only if a write did not resolve them first, and
    // they throw std::logic_error.
    default: throw std::logic_error("a write marker cannot be stored");
    }
}

// Any CBOR kind not matched below, CBOR null included, becomes a Null value.
CloudValue CloudValue::fromCbor(const QCborValue& value) {
    if (value.isBool()) return CloudValue(value.toBool());
    if (value.isInteger()) return CloudValue(qint64(value.toInteger()));
    if (value.isDouble()) return CloudValue(value.toDouble());
    if (value.isString()) return CloudValue(value.toString());
    if (value.isDateTime()) return CloudValue(value.toDateTime());
    if (value.isArray()) {
        CloudArray array;
        for (const QCborValue& v : value.toArray()) array.append(fromCbor(v));
        return CloudValue(array);
    }
    if (value.isMap()) {
        CloudMap map;
        const QCborMap m = value.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it) map.insert(it.key().toString(), fromCbor(it.value()));
        return CloudValue(map);
    }
    return CloudValue();
}

// This takes two steps: the outer toCbor builds a QCborValue, and QCborValue::toCbor turns it into
// bytes. A marker anywhere in the map makes it throw.
QByteArray CloudValue::encodeMap(const CloudMap& map) {
    return CloudValue(map).toCbor().toCbor();
}

// Input whose top level is not a map, such as empty or damaged bytes, yields an empty map, which
// looks the same as an empty document.
CloudMap CloudValue::decodeMap(const QByteArray& bytes) {
    const QCborValue value = QCborValue::fromCbor(bytes);
    if (!value.isMap()) return {};
    return fromCbor(value).toMap();
}

QString describe(const CloudValue& value) {
    switch (value.type()) {
    case CloudValue::Type::Null: return QStringLiteral("null");
    case CloudValue::Type::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case CloudValue::Type::Integer: return QString::number(value.toInteger());
    // The 17 significant digits and the "d" suffix keep doubles apart from integers: 1.0 shows as
    // "1d" but the integer 1 shows as "1".
    case CloudValue::Type::Double: return QString::number(value.toDouble(), 'g', 17) + QStringLiteral("d");
    case CloudValue::Type::String: return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    // Converting back to UTC makes the text the same whatever the local zone.
    case CloudValue::Type::Timestamp: return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    case CloudValue::Type::Array: {
        QStringList parts;
        for (const CloudValue& v : value.toArray()) parts << describe(v);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case CloudValue::Type::Map: {
        QStringList parts;
        const CloudMap m = value.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it) parts << it.key() + QStringLiteral(": ") + describe(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case CloudValue::Type::ServerTimestamp: return QStringLiteral("<server timestamp>");
    case CloudValue::Type::Delete: return QStringLiteral("<delete>");
    }
    return {};
}

}  // namespace zorvik::cloud
