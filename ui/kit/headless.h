// The headless backend: keys from a key script, the screen to a screen log, time on a
// virtual clock. Used for whole-run tests and unattended runs.
#pragma once

#include <memory>
#include <ostream>

#include "ui/kit/backend.h"
#include "ui/kit/keyscript.h"

namespace kvx::kit {

// log may be null (no screen log). The stream must outlive the backend.
std::unique_ptr<Backend> MakeHeadlessBackend(KeyScript keys, std::ostream* log, bool log_attrs);

}  // namespace kvx::kit
