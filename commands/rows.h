// What the keyword handlers share: each subsystem's rows for the table, and the reading of
// statement words every handler needs.
#pragma once

#include <span>
#include <string_view>

#include "core/command_row.h"
#include "core/install_state.h"

namespace kvx {

struct Run;

std::span<const CommandRow> ControlFlowRows();  // PROCEDURE, DO, EXIT, GOTO, ENDIF, ...
std::span<const CommandRow> RunSettingRows();   // ENDSCRIPT, SETEXITMESSAGETO, ...
std::span<const CommandRow> VariableRows();     // INCREMENTNUMBER, ...
std::span<const CommandRow> ScreenRows();       // SETSCREENATTRTO, GOTOXY, BEEP, ...
std::span<const CommandRow> DialogRows();       // TEXTBOX, DIALOG, POPUP
std::span<const CommandRow> MenuRows();         // GETMENUCHOICE, SETCHECKMARKS
std::span<const CommandRow> DriveRows();        // DEFINEDRIVE
std::span<const CommandRow> QueueRows();        // QUEFILES, QUEFILEGROUP, ...
std::span<const CommandRow> SelectionRows();    // DETERMINEINSTALLATIONDRIVE, ...
std::span<const CommandRow> FileRows();         // COPYFILES, DELETEFILES, RENAMEFILE, ...
std::span<const CommandRow> ProgramRows();      // RUN, DOSCOMMAND, EXITTODOS
std::span<const CommandRow> SysFileRows();      // MODIFYCONFIGSYS, APPENDFILE, SOLONG, ...
std::span<const CommandRow> MediaRows();        // DEFINEMEDIA, VERIFYCORRECTMEDIA, ...
std::span<const CommandRow> InstallRows();      // GETQUEDFILES, SETREPLACEMENTINQUIRY, ...

// The installation as GETQUEDFILES runs it after reading its options, and QUEFILES when
// memory is short: the directory inquiry, InstallQueue, EndOfInstallQueue; the
// interruption switch is on again afterwards.
void InstallQueuedFiles(Run& run, const InstallOptions& options);

// Reads an ON/OFF word (any case, surrounding blanks ignored). Anything else ends the
// run with "unrecognized " + name + " setting" (name e.g. "SetShadows").
bool ReadOnOff(Run& run, std::string_view word, std::string_view name);

}  // namespace kvx
