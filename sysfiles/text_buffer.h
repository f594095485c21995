// The TextFileBuffer's routines: examining and loading a text file, the line and section
// model, the searches the editing commands and assignments use, backups and writing the
// file back. Loading reads the whole file or fails; writing goes through a temporary file
// in the same directory, so the user's file is either the old one or the new one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sysfiles_state.h"

namespace kvx {

struct Run;

// A load stops with "Insufficient memory." when less than this would stay free.
inline constexpr uint32_t kTextLoadReserveBytes = 300;
// The examine question's path field.
inline constexpr int kExaminePathFieldChars = 53;
// Sequential backups count .01, .02, ... up to .999; when all are taken the run ends
// before anything is written ("no backup name left for " + name).
inline constexpr int kLastSequentialBackup = 999;
inline constexpr char kCtrlZ = 0x1A;

// Which system file a name is: the name (trimmed, blank runs reduced, upper-cased)
// contains the upper-cased ConfigSysPath, AutoexecBatPath or WinIniName.
std::optional<SystemFile> SystemFileOf(const Run& run, std::string_view name);

// LoadTextFile: examines the file (may ask where a system file really is and change name
// and the system file's path), then reads it whole into the buffer. A missing file gives
// an empty buffer. A file that cannot be read whole ends the run; more than 400 lines is
// the script error "Too many lines in " + name.
bool LoadTextFile(Run& run, std::string& name);
// FreeTextFile: no lines, no sections, no file.
void FreeTextFile(TextFileBuffer& buffer);

// InsertLine: code 'B' before line 1, 'E' after the last line, 'L' so that the text
// becomes line n. Growing past 400 lines or an unknown code ends the installation.
void InsertLine(Run& run, std::string_view text, char code, int n);
// RemoveLine: "deletion of non-existent line" when n exceeds LineCount.
void RemoveLine(Run& run, int n);
// Replaces the text of line n (1..LineCount); the line is then written anew.
void SetLineText(TextFileBuffer& buffer, int n, std::string_view text);
// Text of line n; empty outside 1..LineCount.
std::string LineOf(const TextFileBuffer& buffer, int n);

// FindSection: the index of the first section whose header equals the text (both in
// comparison form); "[]" never matches.
std::optional<size_t> FindSection(const TextFileBuffer& buffer, std::string_view header);
// ShiftSections after one line was inserted at (or removed from) position.
void ShiftSections(TextFileBuffer& buffer, int position, bool inserted);
// Rebuilds the section records from the lines (after loading).
void FindSections(TextFileBuffer& buffer);

// SearchParts: a plain text is one search text; "(a,b,c)" up to three, any may be empty.
using SearchTexts = std::array<std::string, 3>;
SearchTexts SearchParts(std::string_view argument);
// LineMatches: every non-empty text occurs in the line's comparison form; a line where
// text 1 occurs but not at its start is disabled and matches only with include_disabled.
bool LineMatches(std::string_view line, const SearchTexts& texts, bool include_disabled);
// The last line from first to last (inclusive) that matches; 0 when none.
int LastMatchingLine(const TextFileBuffer& buffer, const SearchTexts& texts, bool include_disabled,
                     int first, int last);
// SettingFor: the value after "=" of the last line whose setting name equals name.
std::string SettingFor(const TextFileBuffer& buffer, std::string_view name);

// PATH lines of AUTOEXEC.BAT: "PATH ", "PATH=", "@PATH ", "SET PATH =", "@SET PATH =",
// "SET PATH=" or "@SET PATH=" at the start of the comparison form.
bool IsPathLine(std::string_view line);
// PATHLINENUMBER: the last PATH line, 0 when none.
int PathLineNumber(const TextFileBuffer& buffer);

// BackupName: the directory, "\" and the base name (up to the first "."), then ".BAK", or
// the first of .01, .02, ... that does not exist (Sequential).
std::string BackupName(Run& run, std::string_view name);
// WriteTextFile: the buffer to a temporary file beside name, committed, then put in
// name's place (keeping a read-only attribute). A write that fails or does not fit ends
// the run with the original untouched and the temporary file removed.
void WriteTextFile(Run& run, const std::string& name);
// SaveTextFile: when modified, the backup (once: backup_done) when the file exists and
// backups are wanted, and the file written; then the buffer is freed. backup_name gets
// the backup's file name part, backup_path where it really is.
void SaveTextFile(Run& run, bool modified, std::string& backup_name, std::string& backup_path,
                  const std::string& name, bool& backup_done, bool backups_wanted);

// The whole file's bytes (a read-only file is read too); the run ends when memory would
// run short or a read fails.
std::string ReadFileBytes(Run& run, const std::string& name);
// Puts bytes in place of the file (or creates it) through a temporary file beside it;
// the errors are the script errors of a refused create and close.
void ReplaceFileBytes(Run& run, const std::string& name, std::string_view bytes,
                      std::string_view create_error, std::string_view close_error);

// The file name part of a path (after the last "\" or ":").
std::string FileNamePart(std::string_view path);

}  // namespace kvx
