// The directory screen's path check: the directory name rules, then the depth the
// directory maker can build.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "selection/directory_selection.h"
#include "ui/directory_name.h"

namespace kvx {
namespace {

struct PathCase {
    const char* path;
    std::optional<std::string> message;  // nothing: accepted
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.path;
}

class InstallationPath : public testing::TestWithParam<PathCase> {};

TEST_P(InstallationPath, Check) {
    EXPECT_EQ(InstallationPathCheck(GetParam().path), GetParam().message) << GetParam().path;
}

const std::string kTooDeep(kTooDeepText);

INSTANTIATE_TEST_SUITE_P(
    Paths, InstallationPath,
    testing::Values(PathCase{"C:\\", std::nullopt}, PathCase{"C:\\APP", std::nullopt},
                    PathCase{"D:\\PROD.V2\\SUB_1\\~TMP", std::nullopt},
                    // Nine levels below the root are the most the directory maker builds.
                    PathCase{"C:\\1\\2\\3\\4\\5\\6\\7\\8\\9", std::nullopt},
                    PathCase{"C:\\1\\2\\3\\4\\5\\6\\7\\8\\9\\", std::nullopt},
                    PathCase{"C:\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10", kTooDeep},
                    // The name rules speak first.
                    PathCase{"", std::string(kEmptyPathText)},
                    PathCase{"C:TOOL", std::string(kNotFullPathText)},
                    PathCase{"C:\\MY TOOL", "\" \"" + std::string(kCharNotAllowedSuffix)},
                    PathCase{"C:\\VERYLONGNAME\\X", std::string(kBaseTooLongText)},
                    PathCase{"C:\\A.B\\LONGERTHAN12CHARS", std::string(kPieceTooLongText)},
                    PathCase{"C:\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\ELEVEN.LONGNAME",
                             std::string(kPieceTooLongText)},
                    // Pieces are looked at in order; the last bad one speaks.
                    PathCase{"C:\\VERYLONGNAME\\LONGERTHAN12CHARS", std::string(kPieceTooLongText)},
                    PathCase{"C:\\LONGERTHAN12CHARS\\VERYLONGNAME", std::string(kBaseTooLongText)},
                    // A dot at the ninth place still leaves eight characters before it.
                    PathCase{"C:\\ABCDEFGH.TXT", std::nullopt},
                    PathCase{"C:\\ABCDEFGHI.TX", std::string(kBaseTooLongText)},
                    // Later rules win over earlier ones.
                    PathCase{"C:\\A:B\\\\C", std::string(kZeroLengthNameText)},
                    PathCase{"C:\\A\tB", "\"\t\"" + std::string(kCharNotAllowedSuffix)},
                    PathCase{"A*B", std::string(kNotFullPathText)}));

}  // namespace
}  // namespace kvx
