#pragma once

#include <QString>

#include <array>
#include <optional>

namespace zorvik {

// The families of hosting services that the REST client speaks to, in their fixed
// order (the import picks a family by index).
class RemoteProvider {
public:
    enum Value { github, gitlab, gitea };

    constexpr RemoteProvider(Value value) : _value(value) {}
    constexpr operator Value() const { return _value; }

    static constexpr std::array<Value, 3> values{github, gitlab, gitea};
    constexpr int index() const { return int(_value); }

    // The label shown to the user, also the family name in the client's messages.
    QString label() const;

    // The family a host name belongs to, judged by the name alone; none when the
    // name gives no hint (a self-hosted Gitea may still answer its probe).
    static std::optional<RemoteProvider> forHost(const QString& host);

private:
    Value _value;
};

}  // namespace zorvik
