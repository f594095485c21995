/*
 * Hands out the version constant through a function call.
 */
#include "engine/version.h"

namespace kvx {

std::string_view VersionText() {
    return kVersionText;
}

}  // namespace kvx
