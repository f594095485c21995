// The copying and deleting commands COPYFILES, DELETEFILES and DELETEDIRECTORY, and the
// file and directory commands CREATEFILE, RENAMEFILE, CHANGEDIRECTORYTO,
// CREATEDIRECTORYIFNECESSARY and SETFILEATTRTO.
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/script_store.h"
#include "library/copying.h"
#include "platform/file_commands.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "selection/directory_selection.h"
#include "text/ascii.h"
#include "ui/directory_name.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr std::string_view kCopyFilesEnd = "ENDCOPYFILES";
constexpr std::string_view kDeleteFilesEnd = "ENDDELETEFILES";
// FROM, TO and QUIETLY are looked for among the statement's first words.
constexpr int kOptionWords = 19;

// The options of COPYFILES and DELETEFILES.
struct FileBlockOptions {
    std::string from;
    std::string to;
    bool has_to = false;
    bool quietly = false;
};

FileBlockOptions ReadFileBlockOptions(const Run& run, std::string from) {
    FileBlockOptions options;
    options.from = std::move(from);
    const StatementWords& w = run.words;
    for (int n = 1; n <= kOptionWords; ++n) {
        const std::string word = ComparisonForm(w[n]);
        if (word == "FROM") {
            options.from = w[n + 1];
        } else if (word == "TO") {
            options.to = w[n + 1];
            options.has_to = true;
        } else if (word == "QUIETLY" && n >= 2) {
            options.quietly = true;
        }
    }
    return options;
}

// COPYFILES [FROM dir] [TO dir] [QUIETLY] ... ENDCOPYFILES
void CopyFilesStatement(Run& run) {
    // The installer's directory is kept without a trailing "\"; at a drive's root that
    // leaves "A:", which stands for the root here.
    std::string source = run.start.source_directory;
    if (source.size() == 2 && source[1] == ':') source += '\\';
    FileBlockOptions options = ReadFileBlockOptions(run, source);
    if (!options.has_to) {
        // With no installation directory yet, the user is asked for one (unless
        // DIRECTORYINQUIRY is OFF).
        if (run.vars.installation_directory.empty()) AutomaticDirectoryInquiry(run);
        options.to = run.vars.installation_directory;
    }
    bool first_line = true;
    ForEachBlockLine(run, kCopyFilesEnd, [&](const StatementWords& words) {
        const std::string as = SameScriptText(words[2], "AS") ? words[3] : std::string();
        if (words[1].empty()) return;
        CopyByPattern(run, words[1], options.from, options.to, as, first_line, options.quietly);
        first_line = false;
    });
    kit::WriteLine(run.screen, "");
}

// DELETEFILES [FROM dir] [QUIETLY] ... ENDDELETEFILES
void DeleteFilesStatement(Run& run) {
    const FileBlockOptions options = ReadFileBlockOptions(run, run.vars.installation_directory);
    ForEachBlockLine(run, kDeleteFilesEnd, [&](const StatementWords& words) {
        if (!words[1].empty()) DeleteByPattern(run, words[1], options.from, options.quietly);
    });
}

// DELETEDIRECTORY directory
void DeleteDirectoryStatement(Run& run) {
    const std::string directory = run.words[2];
    if (!DirectoryNameCheck(directory).empty()) {
        ScriptError(run, "invalid destination directory " + directory);
    }
    if (!DirectoryExists(run, directory)) return;
    if (DirectoryHasEntries(run, directory) &&
        ShortMessage(
            run, "Directory " + directory + " contains files. " + "Remove it and erase contents?",
            ShortKind::YesNo) != kYesLetter) {
        return;
    }
    DeleteByPattern(run, "*.*", directory, true);
    // A directory that still holds entries (subdirectories, system files) stays.
    (void)vpc::DosRemoveDirectory(run.pc, directory);
    ClearFileErrorState(run);
}

// The directory of CHANGEDIRECTORYTO and CREATEDIRECTORYIFNECESSARY, resolved as the copy
// commands resolve theirs.
std::string ResolvedDirectory(Run& run, std::string directory) {
    ReduceDoubledBackslashes(directory);
    CompleteDirectory(run, directory);
    return directory;
}

// CREATEFILE path
void CreateFileStatement(Run& run) {
    CreateEmptyFile(run, run.words[2]);
}

// RENAMEFILE path AS newname (TO for AS)
void RenameFileStatement(Run& run) {
    RenameFileTo(run, run.words[2], run.words[3], run.words[4]);
}

// CHANGEDIRECTORYTO directory
void ChangeDirectoryToStatement(Run& run) {
    ChangeDirectoryTo(run, ResolvedDirectory(run, run.words[2]));
}

// CREATEDIRECTORYIFNECESSARY directory
void CreateDirectoryIfNecessaryStatement(Run& run) {
    (void)MakeDirectoryLevels(run, ResolvedDirectory(run, run.words[2]));
    ClearFileErrorState(run);
}

// SETFILEATTRTO attribute FOR path
void SetFileAttrToStatement(Run& run) {
    SetFileAttributesTo(run, run.words[2], run.words[3], run.words[4]);
}

constexpr CommandRow kFileRows[] = {
    {"COPYFILES", CopyFilesStatement},
    {"DELETEFILES", DeleteFilesStatement},
    {"DELETEDIRECTORY", DeleteDirectoryStatement},
    {"CREATEFILE", CreateFileStatement},
    {"RENAMEFILE", RenameFileStatement},
    {"CHANGEDIRECTORYTO", ChangeDirectoryToStatement},
    {"CREATEDIRECTORYIFNECESSARY", CreateDirectoryIfNecessaryStatement},
    {"SETFILEATTRTO", SetFileAttrToStatement},
};

}  // namespace

std::span<const CommandRow> FileRows() {
    return kFileRows;
}

}  // namespace kvx
