// DirectoryNameCheck: characters, the drive part, doubled backslashes, and the 8.3 shape
// of every piece of the path.
#include "ui/directory_name.h"

namespace kvx {

namespace {

// The colon and the backslash are in the set because the character check runs over the whole path,
// before it is cut into pieces.
constexpr std::string_view kAllowedPunctuation = "!#$%&'()-.:@\\^_`{}~";

}  // namespace

bool DirectoryNameChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return kAllowedPunctuation.find(c) != std::string_view::npos;
}

std::string DirectoryNameCheck(std::string_view path) {
    std::string message;
    for (char c : path) {
        if (!DirectoryNameChar(c))
            message = "\"" + std::string(1, c) + "\"" + std::string(kCharNotAllowedSuffix);
    }
    const bool drive_part = path.size() >= 3 && path.substr(1, 2) == ":\\";
    if (!drive_part) message = kNotFullPathText;
    // The search starts at index 2, past the drive colon, so "C:\A:B" gets this message.
    if (path.size() >= 2 && path[1] == ':' && path.find(':', 2) != std::string_view::npos)
        message = kSecondColonText;
    if (path.find("\\\\") != std::string_view::npos) message = kZeroLengthNameText;
    // By now an empty path holds the full-path message; returning here replaces it and skips the
    // piece loop.
    if (path.empty()) return std::string(kEmptyPathText);

    size_t start = 0;
    // The bound includes path.size(), so "C:\" ends with an empty piece at start 3, which passes
    // both length rules.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        const size_t dot = piece.find('.');
        if (piece.size() > kDirectoryPieceMaxChars) {
            message = kPieceTooLongText;
        } else if ((dot != std::string_view::npos && dot + 1 > kDirectoryDotMaxPosition) ||
                   (dot == std::string_view::npos && piece.size() > kDirectoryBaseMaxChars)) {
            message = kBaseTooLongText;
        }
        start = end + 1;
    }
    return message;
}

}  // namespace kvx
