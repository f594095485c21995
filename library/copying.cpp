// CompleteDirectory and MakeDirectoryLevels.
#include "library/copying.h"

#include "core/run.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "text/ascii.h"

namespace kvx {

namespace {

constexpr size_t kRootChars = 3;  // "C:\"

}  // namespace

void CompleteDirectory(Run& run, std::string& text) {
    if (run.engine.expand_text) run.engine.expand_text(run, text);
    if (!text.empty() && text.front() == '\\') {
        text.insert(0, std::string{run.vars.installation_drive, ':'});
    }
    if (text.size() < 2 || text[1] != ':') {
        text.insert(0, run.vars.installation_directory + "\\");
    }
    ReduceDoubledBackslashes(text);
    if (text.size() > kMaxDirectoryTextChars) text.resize(kMaxDirectoryTextChars);
}

uint16_t MakeDirectoryLevels(Run& run, std::string_view path_in) {
    std::string path(path_in.substr(0, kMaxDirectoryTextChars));
    if (path.size() != kRootChars && !path.empty() && path.back() == '\\') path.pop_back();
    if (!DirectoryExists(run, path)) {
        if (const auto parts = SplitPath(path)) {
            std::string partial;
            for (const std::string& part : *parts) {
                if (!partial.empty()) {
                    partial += '\\';
                    ReduceDoubledBackslashes(partial);
                }
                partial += part;
                if (!DirectoryExists(run, partial)) (void)vpc::DosMakeDirectory(run.pc, partial);
            }
        }
    }
    return ReadFileErrorState(run);
}

}  // namespace kvx
