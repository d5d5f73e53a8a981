/*
 * Checks OrderedJson's writer: values built from literals, built step by step, or converted from
 * Qt JSON values must come out as compact UTF-8 text. Object keys follow insertion order. Each
 * result must also parse again with Qt's own reader.
 */
#include "core/json/ordered_json.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <limits>

using namespace zorvik;

TEST(OrderedJson, WritesCompactUtf8InTheGivenOrder) {
    // Each row pairs a built value with the exact bytes expected from toJson, and carries a name
    // for failure messages.
    struct Case {
        const char* name;
        OrderedJson value;
        QByteArray json;
    };
    const Case cases[] = {
        {"keys keep their order", OrderedJson::object({{"z", 1}, {"a", 2}, {"m", 3}}), R"({"z":1,"a":2,"m":3})"},
        {"nested", OrderedJson::object({{"contents", OrderedJson::array({OrderedJson::object({{"role", "user"},
                                                                                           {"parts", OrderedJson::array()}})})},
                                        {"config", OrderedJson::object()}}),
         R"({"contents":[{"role":"user","parts":[]}],"config":{}})"},
        {"scalars", OrderedJson::array({nullptr, true, false, qint64(-9007199254740993LL), 0.5, 1e21, 3.0}),
         "[null,true,false,-9007199254740993,0.5,1e+21,3]"},
        {"non-finite numbers", OrderedJson::array({std::numeric_limits<double>::infinity(),
                                                   std::numeric_limits<double>::quiet_NaN()}),
         "[null,null]"},
        {"escapes", OrderedJson(QStringLiteral("a\"b\\c\n\t\r\b\f\x01/\u007f")),
         "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001/\x7f\""},
        {"UTF-8 raw", OrderedJson(QStringLiteral("Größe – 🙂")), "\"Gr\xc3\xb6\xc3\x9f" "e \xe2\x80\x93 \xf0\x9f\x99\x82\""},
        {"escaped key", OrderedJson::object({{"a\"b", "x"}}), R"({"a\"b":"x"})"},
        {"repeated key keeps its first place", OrderedJson::object({{"a", 1}, {"b", 2}, {"a", 3}}), R"({"a":3,"b":2})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.toJson(), c.json) << c.name;
        // Whatever we write, Qt's reader reads back.
        QJsonParseError error{};
        // Wrapping the text in brackets lets Qt parse the scalar rows as well, because
        // QJsonDocument::fromJson only accepts an array or object at the top level.
        QJsonDocument::fromJson("[" + c.value.toJson() + "]", &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.name;
    }
}

TEST(OrderedJson, BuildsStepByStepAndFromQtValues) {
    OrderedJson body;
    // A default OrderedJson becomes an object on the first insert. insert returns the value
    // itself, so calls chain, and the keys keep the order b, a, c.
    body.insert(QStringLiteral("b"), 1).insert(QStringLiteral("a"), OrderedJson::array()).insert(QStringLiteral("c"), "x");
    EXPECT_EQ(body.toJson(), QByteArray(R"({"b":1,"a":[],"c":"x"})"));
    OrderedJson list;
    // In the same way, append turns a default value into an array and chains.
    list.append(1).append("two");
    EXPECT_EQ(list.toJson(), QByteArray(R"([1,"two"])"));

    // QJsonObject keeps its keys sorted, so "z" comes out after "a" even though it is listed
    // first. fromJsonValue takes Qt's order as it is, and QJsonValue() maps to null.
    const QJsonObject qt{{QStringLiteral("z"), 1.5}, {QStringLiteral("a"), QJsonArray{1, true, QJsonValue()}}};
    EXPECT_EQ(OrderedJson::fromJsonValue(qt).toJson(), QByteArray(R"({"a":[1,true,null],"z":1.5})"));
    // Equality is checked against a hand-built value with the same keys in the same order.
    EXPECT_EQ(OrderedJson::fromJsonValue(qt), OrderedJson::object({{"a", OrderedJson::array({1, true, nullptr})}, {"z", 1.5}}));
}
