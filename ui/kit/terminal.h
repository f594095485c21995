// The terminal backend: ncursesw on the alternate screen, CP437 drawn as Unicode, PC
// colours and PC key codes. The terminal is restored when the backend is destroyed and
// when the program is stopped by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <memory>
#include <stdexcept>

#include "ui/kit/backend.h"

namespace kvx::kit {

// The terminal cannot be used (no terminal, or smaller than 80 x 25); what() says why.
struct TerminalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kExitTerminalUnusable = 1;

// Takes over the terminal. Throws TerminalError. Only one may exist at a time.
std::unique_ptr<Backend> MakeTerminalBackend();

}  // namespace kvx::kit
