#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <utility>
#include <vector>

namespace zorvik {

// A JSON value whose objects keep their keys in the order they were given (QJsonObject
// sorts them), written compactly as UTF-8. For request bodies whose byte form matters.
//
//     OrderedJson body = OrderedJson::object({{"title", title}, {"head", branch}});
//     QByteArray bytes = body.toJson();   // {"title":"…","head":"…"}
class OrderedJson {
public:
    using Member = std::pair<QString, OrderedJson>;
    enum class Type { null, boolean, integer, real, string, array, object };

    OrderedJson() = default;
    OrderedJson(std::nullptr_t) {}
    OrderedJson(bool value) : _type(Type::boolean), _boolean(value) {}
    OrderedJson(int value) : _type(Type::integer), _integer(value) {}
    OrderedJson(qint64 value) : _type(Type::integer), _integer(value) {}
    OrderedJson(double value) : _type(Type::real), _real(value) {}
    OrderedJson(QString value) : _type(Type::string), _string(std::move(value)) {}
    OrderedJson(const char* utf8) : _type(Type::string), _string(QString::fromUtf8(utf8)) {}

    static OrderedJson object(std::initializer_list<Member> members = {});
    static OrderedJson array(std::initializer_list<OrderedJson> items = {});
    // Objects of a QJsonValue come out with QJsonObject's (sorted) key order.
    static OrderedJson fromJsonValue(const QJsonValue& value);

    Type type() const { return _type; }
    // Objects: sets the key, keeping its first place when it is already there.
    OrderedJson& insert(const QString& key, OrderedJson value);
    // Arrays: adds at the end.
    OrderedJson& append(OrderedJson value);
    const std::vector<Member>& members() const { return _members; }
    const std::vector<OrderedJson>& items() const { return _items; }

    // Compact JSON text in UTF-8: no blanks, keys in the given order. Non-finite
    // numbers are written as null (JSON has no form for them).
    QByteArray toJson() const;

    bool operator==(const OrderedJson& other) const;

private:
    void write(QByteArray& out) const;

    Type _type = Type::null;
    bool _boolean = false;
    qint64 _integer = 0;
    double _real = 0;
    QString _string;
    std::vector<Member> _members;
    std::vector<OrderedJson> _items;
};

}  // namespace zorvik
