// IF statements. The condition tests are added here; until then no IF is recognised.
#include "engine/conditions.h"

namespace kvx {

bool EvaluateIf(Run&) {
    return false;
}

}  // namespace kvx
