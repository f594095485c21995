// The state of choosing where to install: the DIRECTORYINQUIRY switch. (The RAM-drive
// confirmation is each drive's SelectionMark in the drive table.)
#pragma once

namespace kvx {

struct SelectionState {
    // DIRECTORYINQUIRY ON|OFF: whether a file command that finds no installation directory
    // asks for one (the automatic directory inquiry).
    bool directory_inquiry = true;
};

}  // namespace kvx
