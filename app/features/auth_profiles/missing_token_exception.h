#pragma once

#include "features/auth_profiles/auth_profile.h"

#include <exception>
#include <string>

namespace zorvik {

// The profile's token is not held on this device.
class MissingTokenException : public std::exception {
public:
    explicit MissingTokenException(AuthProfile profile)
        : _profile(std::move(profile)), _what(toString().toStdString()) {}

    const AuthProfile& profile() const { return _profile; }

    // German, for diagnostics; users see describeError's text.
    QString toString() const {
        return QStringLiteral("Für „") + _profile.displayName() +
               QStringLiteral("“ fehlt der Token auf diesem Gerät. Bitte unter „Zugangsdaten“ eintragen.");
    }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    AuthProfile _profile;
    std::string _what;
};

}  // namespace zorvik
