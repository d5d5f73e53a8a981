#pragma once

#include "core/git/git_service.h"
#include "core/state/provider_container.h"

#include <memory>

namespace zorvik {

// The one GitService of the application, created at first use and kept for the whole
// run. Screens and providers reach the engine only through it; tests override it.
extern const Provider<std::shared_ptr<GitService>> gitServiceProvider;

}  // namespace zorvik
