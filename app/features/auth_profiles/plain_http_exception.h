#pragma once

#include "features/auth_profiles/auth_profile.h"

#include <exception>
#include <string>

namespace zorvik {

// A profile was chosen for an address without TLS: its token (or Git's login, which
// is stored for HTTPS) would cross the network readable by anyone on the way, so it
// is not sent and the operation does not run.
class PlainHttpException : public std::exception {
public:
    explicit PlainHttpException(AuthProfile profile)
        : _profile(std::move(profile)), _what(toString().toStdString()) {}

    const AuthProfile& profile() const { return _profile; }

    // German, for diagnostics; users see describeError's text.
    QString toString() const {
        return QStringLiteral("Die Adresse nutzt unverschlüsseltes HTTP; Zugangsdaten von „") + _profile.displayName() +
               QStringLiteral("“ werden nur über HTTPS gesendet.");
    }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    AuthProfile _profile;
    std::string _what;
};

}  // namespace zorvik
