#pragma once

// ElidedLabel lives in core/ui; this name stays for code that still includes it here.
#include "core/ui/elided_label.h"
