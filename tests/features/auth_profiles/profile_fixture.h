#pragma once

// Profiles as gtest prints them, and the signed-in cloud of tests/support.

#include "features/auth_profiles/auth_profile.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zorvik {
inline void PrintTo(const AuthProfile& p, std::ostream* os) {
    *os << "{" << p.id.toStdString() << ", " << p.host.toStdString() << ", " << p.username.toStdString() << ", "
        << (p.label ? p.label->toStdString() : std::string("<no label>")) << "}";
}
}  // namespace zorvik
