#pragma once

#include "core/state/provider_container.h"
#include "platform/cloud/cloud_user.h"

class QWidget;

namespace zorvik {

// The first screen of the root component: the sign-in gate.
QWidget* createHomeScreen(ProviderContainer& container);

// What the gate shows a signed-in user whose address needs no confirmation: the
// repository list.
QWidget* createSignedInHome(ProviderContainer& container, const cloud::CloudUser& user);

}  // namespace zorvik
