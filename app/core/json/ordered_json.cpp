/*
 * Builds JSON values that remember the order of object keys and turns them into compact UTF-8
 * text. object and array set the type and fill the members or items. insert and append first turn
 * a value of any other type into an empty object or array, so building never fails. fromJsonValue
 * converts a Qt value recursively and turns doubles that hold a whole number into integers. write
 * recurses through arrays and objects and sends strings and keys through the same escaping
 * routine.
 */
#include "core/json/ordered_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace zorvik {

namespace {

void writeString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

}  // namespace

// Members go through insert, so a repeated key keeps its first place and takes the later value:
// {{"a",1},{"b",2},{"a",3}} writes {"a":3,"b":2}.
OrderedJson OrderedJson::object(std::initializer_list<Member> members) {
    OrderedJson json;
    json._type = Type::object;
    for (const Member& member : members) json.insert(member.first, member.second);
    return json;
}

OrderedJson OrderedJson::array(std::initializer_list<OrderedJson> items) {
    OrderedJson json;
    json._type = Type::array;
    json._items.assign(items.begin(), items.end());
    return json;
}

OrderedJson OrderedJson::fromJsonValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool: return OrderedJson(value.toBool());
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // QJsonValue has a single number type. A double equal to its integer conversion becomes an
        // integer, so 3.0 is written 3, while 2.5 stays real.
        const qint64 whole = value.toInteger();
        if (double(whole) == number) return OrderedJson(whole);
        return OrderedJson(number);
    }
    case QJsonValue::String: return OrderedJson(value.toString());
    case QJsonValue::Array: {
        OrderedJson json = array();
        const QJsonArray items = value.toArray();
        for (const QJsonValue& item : items) json.append(fromJsonValue(item));
        return json;
    }
    case QJsonValue::Object: {
        OrderedJson json = object();
        const QJsonObject members = value.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) json.insert(it.key(), fromJsonValue(it.value()));
        return json;
    }
    // Null, Undefined and any other type all come out as null.
    default: return OrderedJson();
    }
}

OrderedJson& OrderedJson::insert(const QString& key, OrderedJson value) {
    // Assigning a fresh object resets every field, so calling insert on an integer, string or
    // array drops what it held.
    if (_type != Type::object) *this = object();
    // The key is found by linear search, so building an object of n keys costs on the order of n²
    // comparisons.
    for (Member& member : _members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    _members.emplace_back(key, std::move(value));
    return *this;
}

OrderedJson& OrderedJson::append(OrderedJson value) {
    // A non-array is replaced by an empty array first, and any earlier content is lost.
    if (_type != Type::array) *this = array();
    _items.push_back(std::move(value));
    return *this;
}

QByteArray OrderedJson::toJson() const {
    QByteArray out;
    write(out);
    return out;
}

void OrderedJson::write(QByteArray& out) const {
    switch (_type) {
    case Type::null: out.append("null"); break;
    case Type::boolean: out.append(_boolean ? "true" : "false"); break;
    case Type::integer: out.append(QByteArray::number(_integer)); break;
    case Type::real:
        if (!std::isfinite(_real)) {
            out.append("null");
        } else {
            // FloatingPointShortest writes the fewest digits that read back as the same double, so
            // 0.1 gives 0.1. Large or small magnitudes may come out in exponent form such as
            // 1e+20, which JSON accepts.
            out.append(QByteArray::number(_real, 'g', QLocale::FloatingPointShortest));
        }
        break;
    case Type::string: writeString(out, _string); break;
    case Type::array:
        out.append('[');
        for (std::size_t i = 0; i < _items.size(); ++i) {
            if (i > 0) out.append(',');
            _items[i].write(out);
        }
        out.append(']');
        break;
    case Type::object:
        out.append('{');
        for (std::size_t i = 0; i < _members.size(); ++i) {
            if (i > 0) out.append(',');
            writeString(out, _members[i].first);
            out.append(':');
            _members[i].second.write(out);
        }
        out.append('}');
        break;
    }
}

// Only the field that matches the current type is compared. Integer 1 and real 1.0 differ because
// their types differ. Objects compare in order, so {"a":1,"b":2} differs from {"b":2,"a":1}.
bool OrderedJson::operator==(const OrderedJson& other) const {
    if (_type != other._type) return false;
    switch (_type) {
    case Type::null: return true;
    case Type::boolean: return _boolean == other._boolean;
    case Type::integer: return _integer == other._integer;
    case Type::real: return _real == other._real;
    case Type::string: return _string == other._string;
    case Type::array: return _items == other._items;
    case Type::object: return _members == other._members;
    }
    // Reached only if _type holds a value outside the enum.
    return false;
}

}  // namespace zorvik
