// A row of the keyword table. The table itself is built in commands/ and handed to the
// engine through the run, so the interpreter dispatches on it without including it.
#pragma once

#include <string_view>

namespace kvx {

struct Run;

// A handler reads run.words (StatementWords) and run.statement_text and calls the services.
struct CommandRow {
    std::string_view keyword;  // upper case, matched exactly
    void (*handler)(Run&);
};

}  // namespace kvx
