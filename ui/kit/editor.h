// The one-line editor: a prompt and a field of fixed width on a row of the output window.
#pragma once

#include <cstdint>
#include <string>

#include "ui/kit/screen.h"

namespace kvx::kit {

struct EditSpec {
    std::string prompt;  // written before the field (may be empty)
    int row = 1;         // relative to the output window
    int col = 1;
    int width = 1;  // field width = maximum text length
    uint8_t prompt_attr = kDefaultAttr;
    uint8_t text_attr = kDefaultAttr;
    uint8_t ctrl_attr = kDefaultAttr;     // control characters in the text, shown as ^letter
    std::string text;                     // the starting text (cut to the width)
    bool force_upper = false;             // typed letters become upper case
    bool keep_text_on_first_key = false;  // else a character as first key clears the text
};

struct EditResult {
    std::string text;  // the edited text; on Esc the starting text
    bool escaped = false;
    EditCommand command = EditCommand::Enter;  // Enter, Escape or a user exit (>= 20)
};

// Runs the editor until Enter, Esc or a user-exit command. The cursor and text
// attribute are as before afterwards. Throws KeyScriptExhausted.
EditResult EditLine(Screen& s, const EditSpec& spec);

}  // namespace kvx::kit
