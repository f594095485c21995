// DirectoryNameCheck: the validation every path field applies to a typed directory path
// (a full DOS path such as C:\PROD\SUB), giving the message to show for a bad one.
#pragma once

#include <string>
#include <string_view>

namespace kvx {

inline constexpr size_t kDirectoryPieceMaxChars = 12;  // a name with its extension
inline constexpr size_t kDirectoryBaseMaxChars = 8;    // before the extension
// The 1-based position of the "." may be at most this (eight characters before it).
inline constexpr size_t kDirectoryDotMaxPosition = 9;

inline constexpr std::string_view kNotFullPathText = "Please choose a full path (include \":\\\")";
inline constexpr std::string_view kSecondColonText =
    "More than one \":\" not allowed in directory name.";
inline constexpr std::string_view kZeroLengthNameText =
    "Zero length directory name (\"\\\\\") is not possible.";
inline constexpr std::string_view kEmptyPathText = "Please choose a directory name.";
inline constexpr std::string_view kPieceTooLongText =
    "Directory names cannot exceed twelve characters.       ";
inline constexpr std::string_view kBaseTooLongText =
    "Maximum of eight characters allowed before extension. ";
inline constexpr std::string_view kCharNotAllowedSuffix = " not allowed in directory names.";

// Whether a character may stand in a directory path: letters, digits and
// ! # $ % & ' ( ) - . : @ \ ^ _ ` { } ~.
bool DirectoryNameChar(char c);

// The message for a path that is not acceptable, empty when it is. Every rule is applied
// and the last one that applies gives the message; an empty path stops at its own.
std::string DirectoryNameCheck(std::string_view path);

}  // namespace kvx
