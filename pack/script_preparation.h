// The script on its way into a package: a UTF-8 script is converted to the code page the
// installer shows (CP437), and the script is checked by the installer itself, started as
// a child process with --check, so this tool needs none of the installer's code.
#pragma once

#include <filesystem>
#include <string>

namespace kvx::pack {

enum class ScriptEncoding {
    kAuto,   // converted when it is well-formed UTF-8 with characters beyond ASCII
    kUtf8,   // always converted
    kCp437,  // packed byte for byte
};

// "auto", "utf-8" (or "utf8") and "cp437"; false for anything else.
bool ParseScriptEncoding(const std::string& word, ScriptEncoding& encoding);

// The file to pack for a script: the script itself, or its CP437 copy of the same name in
// a temporary folder that lives as long as this object.
class PreparedScript {
  public:
    PreparedScript() = default;
    PreparedScript(const PreparedScript&) = delete;
    PreparedScript& operator=(const PreparedScript&) = delete;
    ~PreparedScript();
    const std::filesystem::path& path() const { return path_; }
    bool converted() const { return !folder_.empty(); }

  private:
    friend bool PrepareScript(const std::filesystem::path&, ScriptEncoding, PreparedScript&,
                              std::string&);
    std::filesystem::path path_;
    std::filesystem::path folder_;
};

// False with error ("SCRIPT:LINE:COLUMN: the character U+2192 (→) has no CP437 form ...")
// when the script cannot be read or converted.
bool PrepareScript(const std::filesystem::path& script, ScriptEncoding encoding,
                   PreparedScript& prepared, std::string& error);

enum class CheckOutcome { kClean, kProblems, kNotRun };

// Runs "installer --check script" and collects what it printed, with the file name of each
// line made shown_name. kNotRun with error when the installer cannot be started or ends
// in any other way than clean or with problems.
CheckOutcome CheckWithInstaller(const std::filesystem::path& installer,
                                const std::filesystem::path& script, const std::string& shown_name,
                                std::string& report, std::string& error);

}  // namespace kvx::pack
