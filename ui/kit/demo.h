// The kit demo (korvanex --kit-demo): windows with shadows, a scrolling pick list, the
// line editor and a closing window.
#pragma once

#include "ui/kit/screen.h"

namespace kvx::kit {

// Runs the demo on the screen; Esc or Ctrl-X leaves. Returns with every window removed.
// Throws KeyScriptExhausted.
void RunDemo(Screen& s);

}  // namespace kvx::kit
