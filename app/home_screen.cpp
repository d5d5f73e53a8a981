/*
 * Builds the root screen as an AuthGate with two page factories: one for a signed-in user and one
 * for settings. The signed-in factory ignores the user and shows the repository list. The
 * container is captured by reference, so it must outlive the gate.
 */
#include "home_screen.h"

#include "features/auth/auth_gate.h"
#include "features/repo_list/repositories_page.h"
#include "features/settings/settings_page.h"

namespace zorvik {

QWidget* createSignedInHome(ProviderContainer& container, const cloud::CloudUser&) {
    return new RepositoriesPage(container);
}

QWidget* createHomeScreen(ProviderContainer& container) {
    AuthGate::Pages pages;
    pages.signedIn = [&container](const cloud::CloudUser& user) { return createSignedInHome(container, user); };
    pages.settings = [] { return new SettingsPage; };
    return new AuthGate(container, std::move(pages));
}

}  // namespace zorvik
