// korvanex-pack commands. Extraction writes only below the folder it is given: names are
// checked as 8.3 names, directory names component by component, and every level is opened
// without following links.
#include "pack/commands.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <unordered_map>

#include "library/codec/crc16.h"
#include "library/codec/packing.h"
#include "library/codec/version.h"
#include "pack/image_source.h"
#include "pack/manifest.h"
#include "pack/member_stream.h"
#include "pack/package_reader.h"
#include "pack/package_writer.h"
#include "pack/script_preparation.h"
#include "text/ascii.h"
#include "text/cp437.h"
#include "text/dos_names.h"
#include "text/numbers.h"

namespace kvx::pack {

namespace fs = std::filesystem;

namespace {

// RunPack picks a command by its first argument, and each command parses its own arguments, writes
// results to one stream and complaints to the other, and returns an exit status. Listing and
// testing share the flag parser and the opening of a package or of diskette images. Extraction is
// a pipeline: StreamMember hands decoded pieces to a MemberFile, which borrows its folder from
// ExtractFolders, writes under a temporary name and renames the file when it is complete. One
// global record tells the signal handler which temporary file to remove, so only one member can be
// in the making at a time, and the handlers must be installed before the first one is created.
constexpr const char* kUsage =
    "usage: korvanex-pack build MANIFEST -o OUT [--installer PATH] [--no-check]\n"
    "                           [--script-encoding auto|utf-8|cp437]\n"
    "       korvanex-pack list PACKAGE [--long] [--json]\n"
    "       korvanex-pack test PACKAGE [--json]\n"
    "       korvanex-pack extract PACKAGE -d DIR [PATTERN...]\n"
    "       korvanex-pack script PACKAGE\n"
    "       korvanex-pack --help | --version\n"
    "PACKAGE is an installer package, the first library part file (NAME.001), or\n"
    "the diskette images of a set in order (disk1.img disk2.img ...).\n"
    "'korvanex-pack --help' explains every command, 'korvanex-pack help COMMAND' one.\n";

// What PACKAGE may be, for --help and the help of each command that reads one.
constexpr std::string_view kPackageHelp =
    "PACKAGE is an installer package, the first library part file of a diskette set\n"
    "(NAME.001) or the installer of a set; the other part files are found beside it\n"
    "or in the sibling diskette folders.\n"
    "PACKAGE may also be the diskette images of a set, in order: disk1.img disk2.img\n"
    "... (FAT12 or FAT16 images, read in memory and never changed). A file is taken\n"
    "for an image when it does not end with a package trailer and its first sector\n"
    "is a boot sector (it ends with 55 AA, or starts with a jump and gives 512 to\n"
    "4096 bytes per sector), or else when its name ends in .img, .ima or .vfd. In\n"
    "the root of the first image the package is INSTALL.EXE, else the one file with\n"
    "a package trailer, else the first NAME.001; the later part files are looked\n"
    "for in the roots of the images in the order given. For extract, the arguments\n"
    "after the first image that are images too are the next images; the first that\n"
    "is not starts the patterns.\n";

// What each command does, for --help and "help COMMAND".
struct CommandHelp {
    std::string_view name;
    // Starts with two blanks: HelpText prints it as it stands, while RunPack cuts one blank and
    // puts the rest behind "Usage: korvanex-pack".
    std::string_view text;
    bool reads_package = true;  // the command's help ends with kPackageHelp
};
// The names must equal the words RunPack compares with, since "help NAME" and "NAME --help" look
// them up here; the order is the one shown by --help.
constexpr CommandHelp kCommandHelp[] = {
    {"build",
     "  build MANIFEST -o OUT [--installer PATH] [--no-check]\n"
     "        [--script-encoding auto|utf-8|cp437]\n"
     "      Writes the installer package OUT, or the diskette set in the folder OUT\n"
     "      when the manifest has a [media] table, from the manifest (a TOML file\n"
     "      naming the product, its script, directories and files). The installer is\n"
     "      korvanex beside korvanex-pack unless --installer names another. A UTF-8\n"
     "      script is converted to code page 437 (--script-encoding: auto converts a\n"
     "      script that is UTF-8 with characters beyond ASCII, utf-8 always, cp437\n"
     "      never). The installer then checks the script (korvanex --check; one\n"
     "      that cannot run leaves it to the korvanex beside korvanex-pack); a script\n"
     "      with problems is refused unless --no-check is given.\n",
     false},
    {"list",
     "  list PACKAGE [--long] [--json]\n"
     "      Shows the product and one line per member: name, original and packed\n"
     "      size, method and directory, in 80 columns. --long adds date, time,\n"
     "      attributes, groups, handling, part, source diskette and CRC in a wide\n"
     "      table; --json writes everything as one JSON object.\n"},
    {"test",
     "  test PACKAGE [--json]\n"
     "      Decodes every member and checks its length and CRC; prints ok or FAILED\n"
     "      with the reason per member (--json: one JSON object). Exit status 1 when\n"
     "      a member fails.\n"},
    {"extract",
     "  extract PACKAGE -d DIR [PATTERN...]\n"
     "      Writes the members (those matching a shell wildcard PATTERN, any case)\n"
     "      into DIR, each in its catalogue directory below DIR, with date, time and\n"
     "      the read-only attribute. Nothing is ever written outside DIR. Exit status\n"
     "      1 when a member fails or a pattern matches nothing.\n"},
    {"script",
     "  script PACKAGE\n"
     "      Prints the script of the package as the installer will read it.\n"},
};

std::string HelpText() {
    std::string text =
        "Usage: korvanex-pack COMMAND [ARGUMENTS]\n"
        "Builds, lists, tests and extracts KORVANEX installer packages.\n"
        "\n"
        "Commands:\n";
    for (const CommandHelp& c : kCommandHelp) text += std::string(c.text) + "\n";
    text +=
        "  help COMMAND\n"
        "      Explains one command.\n"
        "\n"
        "Options:\n"
        "  --help     show this help\n"
        "  --version  show the version\n"
        "\n"
        "\n";
    text += kPackageHelp;
    text +=
        "\n"
        "Exit status: 0 success; 1 a member failed (test, extract); 2 bad arguments, a\n"
        "manifest error, a script with problems or an unreadable package.\n";
    return text;
}

// The help of one command, or nothing for an unknown one.
const CommandHelp* FindCommandHelp(std::string_view name) {
    // The result points into the constant table, so it stays valid for the whole run and nobody
    // has to free it.
    for (const CommandHelp& c : kCommandHelp) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// A message that may hold a host path (UTF-8) and a name from a package: only its control
// characters are shown as ^X, so nothing raw reaches the terminal.
std::string ControlsShown(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
        // control characters, which would break UTF-8 paths.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += '^';
            // '@' plus the code gives the usual caret form: 0x1B becomes ^[ and 0x0A becomes ^J.
            // 0x7F has no such partner and is written ^? instead.
            out += u == 0x7F ? '?' : static_cast<char>('@' + u);
        } else {
            out += c;
        }
    }
    return out;
}

std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

std::string MethodText(uint8_t packing_type) {
    switch (codec::MethodOf(packing_type)) {
        case codec::PackMethod::kStored:
            return "stored";
        case codec::PackMethod::kAdaptiveLzw:
            return "lzw";
        case codec::PackMethod::kWindowHuffman:
            return "window";
        case codec::PackMethod::kUnsupported:
            break;
    }
    char text[8];
    // A packing type with no known method is shown as its whole byte in hex, flags included, for
    // example "?1F".
    std::snprintf(text, sizeof text, "?%02X", packing_type);
    return text;
}

std::string AttributeText(uint8_t a) {
    std::string text;
    if (a & codec::kAttrReadOnly) text += 'R';
    if (a & codec::kAttrHidden) text += 'H';
    if (a & codec::kAttrSystem) text += 'S';
    if (a & codec::kAttrArchive) text += 'A';
    return text.empty() ? "-" : text;
}

// Zero slots are skipped wherever they stand, so {3, 0, 7} gives "3,7"; a dash keeps the table
// column from being blank.
std::string GroupText(const std::array<uint8_t, 3>& groups) {
    std::string text;
    for (uint8_t g : groups) {
        if (g == 0) continue;
        if (!text.empty()) text += ',';
        text += std::to_string(g);
    }
    return text.empty() ? "-" : text;
}

std::string HandlingText(uint8_t h) {
    std::string text;
    // The byte holds a replacement code and a separate flag for asking the user, so the code is
    // masked out first and the flag is added as a suffix, as in "newer,ask".
    switch (h & codec::kReplacementCodeMask) {
        case codec::kReplaceIfNewer:
            text = "newer";
            break;
        case codec::kReplaceAlways:
            text = "always";
            break;
        case codec::kKeepExisting:
            text = "never";
            break;
        default:
            text = "code" + std::to_string(h & codec::kReplacementCodeMask);
            break;
    }
    if (h & codec::kInquiryFlag) text += ",ask";
    return text;
}

std::string DirectoryText(const codec::CatalogueImage& cat, uint16_t number) {
    if (number == 0) return "(installation directory)";
    // The lookup uses the low byte alone, so 258 finds record 2, while the text for an unknown
    // directory shows the full number.
    const codec::DirectoryRecord* d = codec::DirectoryRecordByNumber(cat, number & 0xFF);
    return d ? d->name : "(unknown directory " + std::to_string(number) + ")";
}

// The progress line inside one member moves at most once per this many bytes.
constexpr uint64_t kProgressStepBytes = 64 * 1024;

// Draws a single line on the error stream and overwrites it in place. With on false all three
// methods do nothing, so callers need not test for it.
struct Progress {
    std::ostream& err;
    bool on = false;
    // A callback for CheckMember that moves the line while one member is decoded.
    std::function<void(uint64_t)> Within(const std::string& what, size_t i, size_t n,
                                         uint64_t done_bytes, uint64_t total_bytes) {
        // An empty function tells StreamMember that there is nothing to report to.
        if (!on) return nullptr;
        // The callback keeps a pointer to this object, which must outlive it, but its own copy of
        // the text. shown is its private memory between calls: the line moves at 65,536 decoded
        // bytes or later and then only after as many more, so a shorter member keeps the line
        // drawn by Show.
        return [this, what, i, n, done_bytes, total_bytes,
                shown = uint64_t{0}](uint64_t decoded) mutable {
            if (decoded < shown + kProgressStepBytes) return;
            shown = decoded;
            Show(what, i, n, done_bytes + decoded, total_bytes);
        };
    }
    // With total_bytes, also how many of the members' bytes are done before this one.
    void Show(const std::string& what, size_t i, size_t n, uint64_t done_bytes = 0,
              uint64_t total_bytes = 0) {
        if (!on) return;
        // Return to the first column and erase to the end of the line, so a shorter text leaves no
        // rest of a longer one behind.
        err << "\r\033[K" << what << " (" << i << "/" << n << ")";
        if (total_bytes != 0) {
            err << " " << GroupThousands(static_cast<int64_t>(done_bytes)) << " of "
                << GroupThousands(static_cast<int64_t>(total_bytes)) << " bytes";
        }
        err << std::flush;
    }
    // To be called before a result line is printed, since both streams may go to the same
    // terminal.
    void Done() {
        if (on) err << "\r\033[K" << std::flush;
    }
};

// The installer checks the script before it is packed; its problems refuse the build. An
// installer that cannot run (a small stand-in that only carries the package, as diskette
// images need) leaves the check to the korvanex beside korvanex-pack, when there is one.
bool CheckScript(const fs::path& installer, const fs::path& beside, const fs::path& script,
                 const fs::path& written, std::ostream& err) {
    std::string report, error;
    CheckOutcome outcome = CheckWithInstaller(installer, script, written.string(), report, error);
    std::error_code ec;
    // The second try is made only when the first installer did not run at all; problems it found
    // are final. equivalent avoids starting the same program twice under two paths, and with an
    // error code instead of an exception a failed comparison just leads to the second try.
    if (outcome == CheckOutcome::kNotRun && !beside.empty() && fs::is_regular_file(beside, ec) &&
        !fs::equivalent(beside, installer, ec)) {
        std::string beside_error;
        report.clear();
        outcome = CheckWithInstaller(beside, script, written.string(), report, beside_error);
        // Both failures go into one message, so the user sees that neither installer could do the
        // check.
        if (outcome == CheckOutcome::kNotRun) error += "; nor the installer " + beside.string();
    }
    switch (outcome) {
        case CheckOutcome::kClean:
            return true;
        case CheckOutcome::kProblems:
            err << report << "korvanex-pack: the script " << written.string()
                << " has the problems above; correct them, or build with --no-check to pack "
                   "it as it is\n";
            return false;
        case CheckOutcome::kNotRun:
            break;
    }
    // A script that could not be checked refuses the build just like one with problems; only
    // --no-check goes past this.
    err << "korvanex-pack: " << error
        << "; name a working installer with --installer, or build with --no-check\n";
    return false;
}

int Build(const std::vector<std::string>& args, const PackContext& context, std::ostream& out,
          std::ostream& err) {
    std::string manifest_path, output, installer;
    bool check = true;
    ScriptEncoding encoding = ScriptEncoding::kAuto;
    for (size_t i = 1; i < args.size(); ++i) {
        // An option that needs a value but stands last does not match here and ends up in the
        // branch for unknown options. When an option is repeated, the last value counts.
        if ((args[i] == "-o" || args[i] == "--installer") && i + 1 < args.size()) {
            (args[i] == "-o" ? output : installer) = args[i + 1];
            ++i;
        } else if (args[i] == "--no-check") {
            check = false;
        } else if (args[i] == "--script-encoding" && i + 1 < args.size()) {
            if (!ParseScriptEncoding(args[++i], encoding)) {
                err << "korvanex-pack: --script-encoding takes auto, utf-8 or cp437, not "
                    << args[i] << "\n";
                return kExitUsage;
            }
        } else if (!args[i].empty() && args[i][0] == '-') {
            err << "korvanex-pack: unknown option " << args[i] << "\n" << kUsage;
            return kExitUsage;
        } else if (manifest_path.empty()) {
            manifest_path = args[i];
        } else {
            err << "korvanex-pack: more than one manifest given\n" << kUsage;
            return kExitUsage;
        }
    }
    if (manifest_path.empty() || output.empty()) {
        err << "korvanex-pack: build needs a MANIFEST and -o OUT\n" << kUsage;
        return kExitUsage;
    }
    ManifestResult manifest = ParseManifest(manifest_path);
    if (!manifest) {
        err << "korvanex-pack: " << manifest.error().message << "\n";
        return kExitUsage;
    }
    BuildOptions options;
    options.output = output;
    options.installer =
        installer.empty() ? context.self.parent_path() / kInstallerProgram : fs::path(installer);
    options.show_progress = context.progress;
    std::string error;
    // Declared outside the block below so that it is still there when BuildPackage runs: by then
    // the manifest names script.path() as its script.
    PreparedScript script;
    if (manifest->product.script) {
        // Copied before the manifest is pointed at the prepared file, so that messages name the
        // file the user wrote.
        const fs::path written = *manifest->product.script;
        if (!PrepareScript(written, encoding, script, error)) {
            err << "korvanex-pack: " << error << "\n";
            return kExitUsage;
        }
        manifest->product.script = script.path();
        // With no known path of its own the program has no installer beside it; the empty path
        // makes CheckScript skip its second try.
        const fs::path beside =
            context.self.empty() ? fs::path() : context.self.parent_path() / kInstallerProgram;
        if (check && !CheckScript(options.installer, beside, script.path(), written, err)) {
            return kExitUsage;
        }
    }
    if (!BuildPackage(*manifest, options, out, err, error)) {
        err << "korvanex-pack: " << error << "\n";
        return kExitUsage;
    }
    return kExitOk;
}

// Whether the files named after the command are diskette images: the first decides, and
// only images may follow it.
bool NamesImages(const std::vector<std::string>& args, bool& images, std::ostream& err) {
    // args[1] must exist; both callers check the count first. Later arguments are not examined
    // here: with an image in front they are passed on as further images, otherwise a second
    // argument is refused.
    images = GuessDiskImage(args[1]) != ImageGuess::kNotImage;
    if (!images && args.size() > 2) {
        err << "korvanex-pack: " << args[0]
            << " takes one PACKAGE, or the diskette images of a set in order\n"
            << kUsage;
        return false;
    }
    return true;
}

// Opens the package named by args[1], or the diskette images args[1], args[2] ...
bool OpenNamed(const std::vector<std::string>& args, OpenedLibrary& library, std::ostream& err) {
    if (args.size() < 2) {
        err << "korvanex-pack: " << args[0] << " needs a PACKAGE\n" << kUsage;
        return false;
    }
    bool images = false;
    if (!NamesImages(args, images, err)) return false;
    std::string error;
    // Images are given as the whole list behind the command, since their order is the order of the
    // set; any other package is one path.
    const bool opened = images ? OpenImageLibrary({args.begin() + 1, args.end()}, library, error)
                               : OpenLibrary(args[1], library, error);
    if (!opened) {
        err << "korvanex-pack: " << error << "\n";
        return false;
    }
    return true;
}

// The flags of list and test, before or after the package name (or the diskette images),
// which open_args receives after the command.
bool ReadListFlags(const std::vector<std::string>& args, std::vector<std::string_view> allowed,
                   std::vector<std::string>& open_args, std::vector<std::string>& flags,
                   std::ostream& err) {
    // The command word stays in front, so OpenNamed finds the package at index 1 and can name the
    // command in its messages.
    open_args = {args[0]};
    for (size_t i = 1; i < args.size(); ++i) {
        // Only words with two dashes are flags; anything else, even with a single dash, is taken
        // as a package name.
        if (args[i].starts_with("--")) {
            if (std::find(allowed.begin(), allowed.end(), args[i]) == allowed.end()) {
                err << "korvanex-pack: " << args[0] << " has no option " << args[i] << "\n"
                    << kUsage;
                return false;
            }
            flags.push_back(args[i]);
        } else {
            open_args.push_back(args[i]);
        }
    }
    if (open_args.size() < 2) {
        err << "korvanex-pack: " << args[0] << " needs a PACKAGE\n" << kUsage;
        return false;
    }
    return true;
}

bool Has(const std::vector<std::string>& flags, std::string_view flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Width of the list's lines without --long.
constexpr size_t kListColumns = 80;

// The width must be at least the three characters of the dots, since a smaller one would wrap
// around in the subtraction. A text that fits exactly is left whole.
std::string Fitted(std::string text, size_t width) {
    constexpr std::string_view kCut = "...";
    if (text.size() > width) text = text.substr(0, width - kCut.size()) + std::string(kCut);
    return text;
}

void ListHeader(const OpenedLibrary& lib, std::ostream& out) {
    const auto& cat = lib.catalogue;
    out << lib.catalogue_file.string() << ": "
        << (lib.in_package ? "installer package with its library"
                           : "library in " + std::to_string(lib.parts.size()) + " part files")
        << "\n";
    out << "Product: " << VisibleText(cat.product.product_name)
        << "  Version: " << VisibleText(cat.product.version_text) << "  Script: "
        << (cat.product.script_name.empty() ? "(none)" : VisibleText(cat.product.script_name))
        << "\n";
    out << "Default directory: " << VisibleText(cat.product.default_directory)
        << "  Drive requirement: " << int(cat.product.drive_requirement)
        << "  DISK.ID check: " << (cat.product.disk_id_check ? "yes" : "no") << "\n";
    out << "Installation size: " << cat.product.installation_size << " bytes\n";
}

void ListFooter(const OpenedLibrary& lib, uint64_t original, uint64_t packed, std::ostream& out) {
    const auto& cat = lib.catalogue;
    out << cat.files.size() << " members, " << original << " bytes, " << packed << " packed\n";
    out << "Directories:" << (cat.directories.empty() ? " none" : "") << "\n";
    for (const auto& d : cat.directories)
        out << "  " << d.number << "  " << VisibleText(d.name) << "\n";
    out << "Source media:" << (cat.source_media.empty() ? " none" : "") << "\n";
    for (const auto& m : cat.source_media) {
        out << "  " << m.number << "  " << VisibleText(m.disk_name);
        if (!m.volume_label.empty()) out << "  label " << VisibleText(m.volume_label);
        if (!m.required_file.empty()) out << "  file " << VisibleText(m.required_file);
        out << "\n";
    }
}

// Parentheses mark a CRC whose record does not have the check flag. "(1A2B)" takes 6 characters
// and so leaves one blank in the 7-wide column of the long table.
std::string CrcText(const codec::FileRecord& r) {
    std::string crc = Hex4(r.crc16);
    return (r.packing_type & codec::kCrcCheckFlag) ? crc : "(" + crc + ")";
}

// The narrow table: name, sizes, method and directory in 80 columns.
void ListNarrow(const OpenedLibrary& lib, std::ostream& out) {
    const auto& cat = lib.catalogue;
    ListHeader(lib, out);
    // setw applies to the next item only, while left and right hold until changed, which is why
    // the rows switch back and forth between them.
    out << std::left << std::setw(13) << "Name" << std::right << std::setw(10) << "Original"
        << std::setw(10) << "Packed"
        << "  " << std::left << std::setw(8) << "Method"
        << "Directory\n";
    // What is left of the 80 columns: 80 - 13 - 10 - 10 - 2 - 8 = 37. A longer directory is shown
    // as its first 34 characters and three dots.
    constexpr size_t kDirectoryWidth = kListColumns - 13 - 10 - 10 - 2 - 8;
    uint64_t original = 0, packed = 0;
    for (const auto& r : cat.files) {
        original += r.original_size;
        packed += r.compressed_size;
        out << std::left << std::setw(13) << VisibleText(r.name) << std::right << std::setw(10)
            << r.original_size << std::setw(10) << r.compressed_size << "  " << std::left
            << std::setw(8) << MethodText(r.packing_type)
            << Fitted(VisibleText(DirectoryText(cat, r.directory_number)), kDirectoryWidth) << "\n";
    }
    ListFooter(lib, original, packed, out);
}

// The wide table of --long: every field of a member's record.
void ListLong(const OpenedLibrary& lib, std::ostream& out) {
    const auto& cat = lib.catalogue;
    ListHeader(lib, out);
    out << std::left << std::setw(13) << "Name" << std::right << std::setw(10) << "Original"
        << std::setw(10) << "Packed"
        << "  " << std::left << std::setw(8) << "Method" << std::setw(11) << "Date" << std::setw(9)
        << "Time" << std::setw(5) << "Attr" << std::setw(8) << "Groups" << std::setw(9)
        << "Requires" << std::setw(11) << "Handling" << std::setw(5) << "Part" << std::setw(6)
        << "Media" << std::setw(7) << "CRC"
        << "Directory\n";
    // Sums over all members are kept in 64 bits, as the sizes of a large set may pass what 32 bits
    // can hold.
    uint64_t original = 0, packed = 0;
    for (const auto& r : cat.files) {
        original += r.original_size;
        packed += r.compressed_size;
        out << std::left << std::setw(13) << VisibleText(r.name) << std::right << std::setw(10)
            << r.original_size << std::setw(10) << r.compressed_size << "  " << std::left
            << std::setw(8) << MethodText(r.packing_type) << std::setw(11)
            << DosDateText(r.dos_date) << std::setw(9) << DosTimeText(r.dos_time) << std::setw(5)
            << AttributeText(r.attributes) << std::setw(8) << GroupText(r.member_groups)
            << std::setw(9) << GroupText(r.required_groups) << std::setw(11)
            << HandlingText(r.default_handling) << std::setw(5) << int(r.part_number)
            << std::setw(6) << int(r.source_media) << std::setw(7) << CrcText(r)
            << VisibleText(DirectoryText(cat, r.directory_number)) << "\n";
    }
    ListFooter(lib, original, packed, out);
}

std::string JsonNumbers(const std::array<uint8_t, 3>& groups) {
    std::string text = "[";
    for (uint8_t g : groups) {
        if (g == 0) continue;
        // More than one character means that a number already follows the bracket, so {0, 5, 9}
        // gives "[5, 9]" without a stray comma.
        if (text.size() > 1) text += ", ";
        text += std::to_string(g);
    }
    return text + "]";
}

// --json: the whole catalogue as one object.
void ListJson(const OpenedLibrary& lib, std::ostream& out) {
    // Names go through JsonText and not through VisibleText, which serves the tables. Each item
    // writes the comma in front of itself, so the last one leaves none behind, and an empty list
    // closes on the same line.
    const auto& cat = lib.catalogue;
    const auto& p = cat.product;
    out << "{\n  \"file\": " << JsonText(lib.catalogue_file.string())
        << ",\n  \"in_package\": " << (lib.in_package ? "true" : "false")
        << ",\n  \"parts\": " << lib.parts.size()
        << ",\n  \"product\": {\"name\": " << JsonText(p.product_name)
        << ", \"version\": " << JsonText(p.version_text)
        << ", \"script\": " << JsonText(p.script_name)
        << ", \"default_directory\": " << JsonText(p.default_directory)
        << ", \"drive_requirement\": " << int(p.drive_requirement)
        << ", \"installation_size\": " << p.installation_size
        << ", \"disk_id_check\": " << (p.disk_id_check ? "true" : "false") << "},\n";
    out << "  \"members\": [";
    for (size_t i = 0; i < cat.files.size(); ++i) {
        const auto& r = cat.files[i];
        out << (i == 0 ? "\n" : ",\n") << "    {\"name\": " << JsonText(r.name)
            << ", \"original_size\": " << r.original_size
            << ", \"packed_size\": " << r.compressed_size
            << ", \"method\": " << JsonText(MethodText(r.packing_type))
            << ", \"date\": " << JsonText(DosDateText(r.dos_date))
            << ", \"time\": " << JsonText(DosTimeText(r.dos_time))
            << ", \"attributes\": " << JsonText(AttributeText(r.attributes))
            << ", \"groups\": " << JsonNumbers(r.member_groups)
            << ", \"requires\": " << JsonNumbers(r.required_groups)
            << ", \"handling\": " << JsonText(HandlingText(r.default_handling))
            << ", \"part\": " << int(r.part_number) << ", \"media\": " << int(r.source_media)
            << ", \"crc16\": " << JsonText(Hex4(r.crc16))
            << ", \"crc_checked\": " << ((r.packing_type & codec::kCrcCheckFlag) ? "true" : "false")
            << ", \"directory_number\": " << r.directory_number << "}";
    }
    out << (cat.files.empty() ? "],\n" : "\n  ],\n") << "  \"directories\": [";
    for (size_t i = 0; i < cat.directories.size(); ++i) {
        const auto& d = cat.directories[i];
        out << (i == 0 ? "" : ", ") << "{\"number\": " << d.number
            << ", \"name\": " << JsonText(d.name) << "}";
    }
    out << "],\n  \"source_media\": [";
    for (size_t i = 0; i < cat.source_media.size(); ++i) {
        const auto& m = cat.source_media[i];
        out << (i == 0 ? "" : ", ") << "{\"number\": " << m.number
            << ", \"name\": " << JsonText(m.disk_name)
            << ", \"label\": " << JsonText(m.volume_label)
            << ", \"file\": " << JsonText(m.required_file) << "}";
    }
    out << "]\n}\n";
}

int List(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> named, flags;
    if (!ReadListFlags(args, {"--long", "--json"}, named, flags, err)) return kExitUsage;
    OpenedLibrary lib;
    if (!OpenNamed(named, lib, err)) return kExitUsage;
    // When both flags are given, --json wins.
    if (Has(flags, "--json")) {
        ListJson(lib, out);
    } else if (Has(flags, "--long")) {
        ListLong(lib, out);
    } else {
        ListNarrow(lib, out);
    }
    return kExitOk;
}

// The folder a member lands in, as DOS compares names: upper case, components joined by
// '/'. A directory number the catalogue does not hold, or one that leads outside, keeps its
// number so that it only equals itself.
std::string MemberFolderKey(const codec::CatalogueImage& cat, uint16_t number) {
    // Number 0 and a directory such as "\" both give the empty key, since both mean the
    // installation folder itself.
    if (number == 0) return "";
    const codec::DirectoryRecord* d = codec::DirectoryRecordByNumber(cat, number & 0xFF);
    bool ok = d != nullptr;
    const std::string relative = ok ? SafeRelativeDirectory(d->name, ok) : "";
    // "C:\Data\Sub" becomes "DATA/SUB". A directory that cannot be used keeps its number behind a
    // "#", so that two such members are not taken for neighbours unless they name the same number.
    return ok ? UpperCase(relative) : "#" + std::to_string(number);
}

// One line per member whose name and folder an earlier member already has: both would be
// extracted to one file.
std::vector<std::string> DuplicateMembers(const codec::CatalogueImage& cat) {
    std::vector<std::string> lines;
    std::map<std::pair<std::string, std::string>, size_t> first;
    for (size_t i = 0; i < cat.files.size(); ++i) {
        const codec::FileRecord& r = cat.files[i];
        const std::string folder = MemberFolderKey(cat, r.directory_number);
        // emplace leaves an existing entry alone, so a third member of the same name is also
        // reported against the first one. With upper-case keys "Readme.txt" and "README.TXT"
        // collide even on a host that would keep them apart.
        const auto [at, fresh] = first.emplace(std::make_pair(folder, UpperCase(r.name)), i);
        if (fresh) continue;
        // Members are numbered from 1 in messages, hence the added ones.
        lines.push_back("members " + std::to_string(at->second + 1) + " and " +
                        std::to_string(i + 1) + " are both " +
                        (folder.empty() ? "" : DirectoryText(cat, r.directory_number) + "\\") +
                        UpperCase(r.name));
    }
    return lines;
}

// Refuses a catalogue with duplicate members; true when there is none.
bool NoDuplicateMembers(const OpenedLibrary& lib, std::ostream& err) {
    // Reports all the clashes before refusing. Test and Extract call it before any member is
    // decoded, so no partial result comes out.
    const std::vector<std::string> duplicates = DuplicateMembers(lib.catalogue);
    for (const std::string& line : duplicates) {
        err << "korvanex-pack: " << lib.catalogue_file.string() << ": " << line << "\n";
    }
    return duplicates.empty();
}

int Test(const std::vector<std::string>& args, const PackContext& context, std::ostream& out,
         std::ostream& err) {
    std::vector<std::string> named, flags;
    if (!ReadListFlags(args, {"--json"}, named, flags, err)) return kExitUsage;
    const bool json = Has(flags, "--json");
    OpenedLibrary lib;
    if (!OpenNamed(named, lib, err)) return kExitUsage;
    // Comes before the first JSON text is written, so a refusal does not leave half an object on
    // the output.
    if (!NoDuplicateMembers(lib, err)) return kExitFailed;
    KeepFilesOpen(lib);
    MemberWork work;
    Progress progress{err, context.progress};
    size_t failed = 0;
    const auto& entries = lib.catalogue.files;
    uint64_t total_bytes = 0, done_bytes = 0;
    for (const auto& e : entries) total_bytes += e.original_size;
    if (json)
        out << "{\n  \"file\": " << JsonText(lib.catalogue_file.string()) << ",\n  \"members\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::string what = "testing " + VisibleText(e.name);
        progress.Show(what, i + 1, entries.size(), done_bytes, total_bytes);
        std::string error;
        // With no sink the member is decoded and checked but written nowhere; error then holds the
        // reason for a failure.
        bool ok =
            StreamMember(lib, e, work, nullptr, error,
                         progress.Within(what, i + 1, entries.size(), done_bytes, total_bytes));
        // The full size is added even for a member that failed, so the count stays in step with
        // total_bytes.
        done_bytes += e.original_size;
        progress.Done();
        if (!ok) ++failed;
        if (json) {
            out << (i == 0 ? "\n" : ",\n") << "    {\"name\": " << JsonText(e.name)
                << ", \"ok\": " << (ok ? "true" : "false");
            if (!ok) out << ", \"error\": " << JsonText(error);
            out << "}";
        } else if (ok) {
            out << "ok      " << VisibleText(e.name) << "\n";
        } else {
            out << "FAILED  " << VisibleText(e.name) << ": " << ControlsShown(error) << "\n";
        }
    }
    if (json) {
        out << (entries.empty() ? "],\n" : "\n  ],\n") << "  \"tested\": " << entries.size()
            << ",\n  \"failed\": " << failed << "\n}\n";
    } else {
        out << entries.size() << " members tested, " << failed << " failed\n";
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

// Where extracted members go: the folder given and the folders below it, each opened once
// (links never followed) and kept open for the members after, so a member costs no walk
// from the top.
class ExtractFolders {
  public:
    // Only remembers the path. The folder is made on the first Open, so an extraction in which no
    // member gets as far as a file does not create it.
    explicit ExtractFolders(fs::path root) : root_(std::move(root)) {}
    ExtractFolders(const ExtractFolders&) = delete;
    ExtractFolders& operator=(const ExtractFolders&) = delete;
    ~ExtractFolders() {
        CloseBelow();
        if (root_fd_ >= 0) ::close(root_fd_);
    }

    // The open folder relative (components joined by '/'; "" for the root), created when
    // missing; -1 with error when it cannot be made or opened.
    int Open(const std::string& relative, std::string& error) {
        if (root_fd_ < 0) {
            std::error_code ec;
            // Its error is not looked at, because the open that follows fails too if the folder is
            // missing and gives the reason.
            fs::create_directories(root_, ec);
            // The folder the user named may itself be reached through a link, so O_NOFOLLOW is
            // absent here; it applies to the levels below.
            root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (root_fd_ < 0) {
                error =
                    "cannot open the folder " + root_.string() + " (" + std::strerror(errno) + ")";
                return -1;
            }
        }
        // The descriptors returned remain the property of this class; callers must not close them.
        if (relative.empty()) return root_fd_;
        if (const auto it = open_.find(relative); it != open_.end()) return it->second;
        // This closes descriptors handed out earlier. It works because a MemberFile asks for its
        // folder once and is finished before the next member asks, so none of them is in use at
        // this point.
        if (open_.size() >= kMaxOpenFolders) CloseBelow();
        int dirfd = root_fd_;
        size_t start = 0;
        while (start <= relative.size()) {
            size_t end = relative.find('/', start);
            if (end == std::string::npos) end = relative.size();
            const std::string component = relative.substr(start, end - start);
            // For the last component end is the length of the text, so start passes it and the
            // loop ends.
            start = end + 1;
            if (component.empty()) continue;
            const int next = OpenDirectoryBelow(dirfd, component);
            // errno is saved because the close that follows may change it before the message is
            // built.
            const int saved = errno;
            // Each intermediate folder is closed as soon as the next one is open, but the root
            // must stay open for later members. Only the final folder goes into the map: for
            // "DATA/SUB" that is the one entry "DATA/SUB".
            if (dirfd != root_fd_) ::close(dirfd);
            if (next < 0) {
                error = "cannot create the folder " + relative + " (" + std::strerror(saved) + ")";
                return -1;
            }
            dirfd = next;
        }
        open_.emplace(relative, dirfd);
        return dirfd;
    }

  private:
    // Folders kept open at once; past it they are closed and opened again as needed.
    static constexpr size_t kMaxOpenFolders = 64;

    // Opens (creating when missing) the folder name below dirfd without following links.
    static int OpenDirectoryBelow(int dirfd, const std::string& name) {
        // An existing name is no error here; the open below decides whether it is a real folder.
        // O_DIRECTORY refuses a file and O_NOFOLLOW a link in its place.
        if (::mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    void CloseBelow() {
        for (const auto& [name, fd] : open_) ::close(fd);
        open_.clear();
    }

    fs::path root_;
    int root_fd_ = -1;
    // Open folders by their path relative to the root. The map owns the descriptors, and
    // CloseBelow must be used to empty it, or they would leak.
    std::unordered_map<std::string, int> open_;
};

// ---- the temporary file of a member on an ending signal ----
// While a member is written under its temporary name, a signal that ends the program
// removes that file first (with async-signal-safe calls only) and then goes to whoever had
// it before, so a killed extraction leaves no temporary file behind.

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// Longer than any temporary name.
constexpr size_t kWatchedNameBytes = 64;

// What the signal handler needs, in static storage and with a plain character array, because a
// handler can neither allocate memory nor rely on a std::string that is being changed.
struct WatchedTemporary {
    int dirfd = -1;
    char name[kWatchedNameBytes] = {};
    struct sigaction previous[std::size(kEndingSignals)] = {};
    bool installed[std::size(kEndingSignals)] = {};
};
WatchedTemporary g_watched;
// The gate to g_watched: nonzero only while dirfd and name are both complete. volatile
// sig_atomic_t is the type the language allows a handler to share with the interrupted code.
volatile sig_atomic_t g_watched_set = 0;

void RemoveTemporaryOnSignal(int sig) {
    if (g_watched_set) {
        ::unlinkat(g_watched.dirfd, g_watched.name, 0);
        g_watched_set = 0;
    }
    // The earlier action is put back before the signal is raised again. The signal is blocked
    // while its own handler runs, so the new one arrives when this function returns and then meets
    // the earlier action, by default the end of the program.
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == sig && g_watched.installed[i]) {
            ::sigaction(sig, &g_watched.previous[i], nullptr);
            g_watched.installed[i] = false;
        }
    }
    ::raise(sig);
}

// The handlers for the whole extraction: installed once, not per member.
class TemporaryWatch {
  public:
    TemporaryWatch() {
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
            struct sigaction sa {};
            sa.sa_handler = RemoveTemporaryOnSignal;
            sigemptyset(&sa.sa_mask);
            // The other ending signals wait while the handler runs, so a second one cannot
            // interrupt the removal halfway.
            for (int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
            struct sigaction previous {};
            // Asks for the present action without changing it, so that an ignored signal, such as
            // SIGHUP under nohup, remains ignored throughout.
            if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
            if (previous.sa_handler == SIG_IGN) continue;  // a signal ignored ends nothing
            g_watched.previous[i] = previous;
            g_watched.installed[i] = ::sigaction(kEndingSignals[i], &sa, nullptr) == 0;
        }
    }
    ~TemporaryWatch() {
        // The gate is closed first, so a signal that comes while the handlers are being taken out
        // finds nothing to remove.
        g_watched_set = 0;
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
            if (g_watched.installed[i]) {
                ::sigaction(kEndingSignals[i], &g_watched.previous[i], nullptr);
            }
            g_watched.installed[i] = false;
        }
    }
    TemporaryWatch(const TemporaryWatch&) = delete;
    TemporaryWatch& operator=(const TemporaryWatch&) = delete;
};

// From now on a signal removes name in dirfd. Set before the file is made, so no signal
// can come between the file and its watch.
void WatchTemporary(int dirfd, const std::string& name) {
    // Close the gate, fill in the record, open the gate. The fences stop the compiler from moving
    // the stores across these steps, so a handler sees no file or a complete name, not a
    // half-written one.
    g_watched_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_watched.dirfd = dirfd;
    // A longer name would be cut to 63 characters and the handler would miss the file. The names
    // made by CreateTemporary have 18: a prefix of 10 and 8 hex digits.
    const size_t n = std::min(name.size(), kWatchedNameBytes - 1);
    std::memcpy(g_watched.name, name.data(), n);
    g_watched.name[n] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_watched_set = 1;
}

void UnwatchTemporary() {
    // To be called when the temporary name is gone or was never ours, so that a later signal does
    // not remove a file this program did not create.
    g_watched_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Temporary names tried before giving up on a folder.
constexpr int kTemporaryNameTries = 100;
constexpr const char* kTemporaryPrefix = ".kvx-part-";

// A fresh file under a temporary name in dirfd (O_EXCL, links never followed), watched
// for ending signals until UnwatchTemporary; -1 when none can be made. The name it got is
// in name.
int CreateTemporary(int dirfd, std::string& name) {
    // The generator is seeded once per run and then carries on from member to member.
    static std::random_device seed;
    static std::mt19937 gen(seed());
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(gen()));
        name = std::string(kTemporaryPrefix) + suffix;
        WatchTemporary(dirfd, name);
        const int fd = ::openat(dirfd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        // The name was not created by this call, and on EEXIST it belongs to somebody else, so the
        // watch must be dropped before anything further happens.
        UnwatchTemporary();
        // Only a name already taken is worth another try; a full disk or a missing permission
        // would fail again. errno still comes from openat, since UnwatchTemporary makes no system
        // call, and Spill reads it for its message.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The member's date and time, as local time; -1 when it names no time. Members of one
// package mostly share a few dates, so the last conversion is kept.
std::time_t MemberTime(const codec::FileRecord& e) {
    static uint32_t last_key = 0;
    static std::time_t last_time = -1;
    const uint32_t key = (uint32_t{e.dos_date} << 16 | e.dos_time) + 1;  // never 0
    // Date and time are compared as one number, so a run of members with the same stamp needs a
    // single mktime.
    if (key == last_key) return last_time;
    std::tm tm{};
    // DOS counts years from 1980 and tm_year from 1900. For the date 0x5A21 the top seven bits are
    // 45, so tm_year is 125, the year 2025.
    tm.tm_year = ((e.dos_date >> 9) & 0x7F) + 80;
    // A month or day of 0, which a DOS date can hold, is taken as 1. tm_mon counts from 0, hence
    // the subtraction.
    tm.tm_mon = std::max(1, (e.dos_date >> 5) & 0x0F) - 1;
    tm.tm_mday = std::max(1, e.dos_date & 0x1F);
    tm.tm_hour = (e.dos_time >> 11) & 0x1F;
    tm.tm_min = (e.dos_time >> 5) & 0x3F;
    // The field counts steps of two seconds, so 29 means 58.
    tm.tm_sec = (e.dos_time & 0x1F) * 2;
    // A negative value lets mktime work out for itself whether summer time applied on that date.
    tm.tm_isdst = -1;
    last_key = key;
    last_time = std::mktime(&tm);
    return last_time;
}

// A member written under a temporary name beside its place, its date and mode set on the
// open file, and renamed into place. Whatever stands at the name (a file, a read-only
// file, a hard link to a file elsewhere, a link, a FIFO) is replaced as a name, never
// written through; on any failure it stays as it was and the temporary file is removed.
// Up to kHeldBytes the member is held and written in one piece when it is complete, so a
// small member that fails to decode creates nothing; a larger one goes to its temporary
// file as it is decoded.
class MemberFile {
  public:
    static constexpr size_t kHeldBytes = size_t{1} << 20;

    // Keeps references to all three arguments, so they must outlive the object; in Extract they
    // are declared before it.
    MemberFile(ExtractFolders& folders, const std::string& relative, const std::string& name)
        : folders_(folders), relative_(relative), name_(name) {}
    MemberFile(const MemberFile&) = delete;
    MemberFile& operator=(const MemberFile&) = delete;
    // Does nothing after a successful Finish, which leaves neither a descriptor nor a temporary
    // name; on any other way out it removes what was begun.
    ~MemberFile() { Abandon(); }

    bool Write(std::span<const uint8_t> piece, std::string& error) {
        // A member of exactly 1,048,576 bytes is still held; one byte more makes the temporary
        // file. Once that is open, all further pieces go straight to it.
        if (fd_ < 0 && held_.size() + piece.size() <= kHeldBytes) {
            held_.insert(held_.end(), piece.begin(), piece.end());
            return true;
        }
        // Spill writes the held bytes first, which keeps the pieces in order; if it fails, the new
        // piece is not written.
        return Spill(error) && WriteOut(piece, error);
    }

    // Puts the complete member in place with its date and attributes.
    bool Finish(const codec::FileRecord& e, std::string& error) {
        // For a held member the file is made only here. An empty member comes this way too and
        // gets an empty file.
        if (!Spill(error)) return false;
        if (const std::time_t when = MemberTime(e); when != static_cast<std::time_t>(-1)) {
            // Set after the last write, as a later write would move the time to the present again.
            // The result is not examined, so a date that cannot be set does not fail the member.
            struct timespec times[2] = {{when, 0}, {when, 0}};
            ::futimens(fd_, times);
        }
        // The mode is changed through the open descriptor, so the finished file appears under its
        // final name already read-only.
        if ((e.attributes & codec::kAttrReadOnly) && ::fchmod(fd_, 0444) != 0) {
            return Failed("cannot make the file read-only", error);
        }
        // A delayed write error shows at close, before the old file is replaced.
        const int fd = fd_;
        // Forgotten before the close, so that Abandon, called by Failed, does not close the same
        // number a second time.
        fd_ = -1;
        if (::close(fd) != 0) return Failed("cannot close the file", error);
        // A file cannot take the place of a folder: rename tells so, with no look first.
        if (::renameat(dirfd_, temporary_.c_str(), dirfd_, name_.c_str()) != 0) {
            if (errno == EISDIR) {
                // The temporary file still has its own name at this point, so Abandon can remove
                // it and the folder in the way is untouched.
                error = "a folder of that name is in the way";
                Abandon();
                return false;
            }
            return Failed("cannot put the file in place", error);
        }
        // The watch ends after the rename. A signal in between finds no file under the temporary
        // name any more, so the finished member is not harmed; clearing the name does the same for
        // the destructor.
        UnwatchTemporary();
        temporary_.clear();
        return true;
    }

  private:
    // The temporary file made, and what is held written to it.
    bool Spill(std::string& error) {
        // Does nothing once the file is open, so both Write and Finish may call it freely.
        if (fd_ >= 0) return true;
        dirfd_ = folders_.Open(relative_, error);
        if (dirfd_ < 0) return false;
        fd_ = CreateTemporary(dirfd_, temporary_);
        if (fd_ < 0) {
            // CreateTemporary leaves the last name it tried here. If it stayed, Abandon would
            // unlink a file that belongs to someone else.
            temporary_.clear();
            error = std::string("cannot create the file (") + std::strerror(errno) + ")";
            return false;
        }
        const bool ok = WriteOut(held_, error);
        // Swapping with an empty vector gives back the memory of up to 1 MiB; clear would keep it.
        std::vector<uint8_t>().swap(held_);
        return ok;
    }

    bool WriteOut(std::span<const uint8_t> bytes, std::string& error) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            // A signal may interrupt the call before any byte is written; the same bytes are then
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes sets no errno, so one is supplied for the message and the loop
            // ends instead of spinning. A short write is no error: done advances and the rest
            // follows.
            if (n == 0) errno = ENOSPC;
            if (n <= 0) return Failed("cannot write the file", error);
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool Failed(const std::string& what, std::string& error) {
        // The text is built first, because the close and unlink in Abandon may overwrite errno.
        error = what + " (" + std::strerror(errno) + ")";
        Abandon();
        return false;
    }

    // Closes and removes the temporary file, if any.
    void Abandon() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temporary_.empty()) {
            ::unlinkat(dirfd_, temporary_.c_str(), 0);
            // Only after the unlink, so a signal that arrives before it still finds the name and
            // removes the file.
            UnwatchTemporary();
        }
        temporary_.clear();
    }

    ExtractFolders& folders_;
    const std::string& relative_;
    const std::string& name_;
    std::vector<uint8_t> held_;
    // Borrowed from folders_, which closes it; Abandon must not.
    int dirfd_ = -1;
    int fd_ = -1;
    // Empty means that there is no temporary file to remove, which is what Abandon goes by.
    std::string temporary_;
};

int Extract(const std::vector<std::string>& args, const PackContext& context, std::ostream& out,
            std::ostream& err) {
    std::string folder;
    // Starts with the command word so that OpenNamed can read it like an ordinary argument list,
    // with the package at index 1.
    std::vector<std::string> named = {"extract"}, patterns;
    // After a diskette image, the arguments that are diskette images too are the set's
    // next images; the first that is not starts the patterns.
    bool images = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-d" && i + 1 < args.size()) {
            folder = args[++i];
        } else if (named.size() == 1) {
            named.push_back(args[i]);
            images = GuessDiskImage(args[i]) != ImageGuess::kNotImage;
        } else if (images && patterns.empty() && GuessDiskImage(args[i]) != ImageGuess::kNotImage) {
            named.push_back(args[i]);
        } else {
            patterns.push_back(args[i]);
        }
    }
    if (named.size() < 2 || folder.empty()) {
        err << "korvanex-pack: extract needs a PACKAGE and -d DIR\n" << kUsage;
        return kExitUsage;
    }
    // A DIR that is there must be a folder; one that is not there is made.
    if (struct stat info{}; ::stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        err << "korvanex-pack: -d " << folder
            << " is not a folder; name a folder to extract into\n";
        return kExitUsage;
    }
    OpenedLibrary lib;
    if (!OpenNamed(named, lib, err)) return kExitUsage;
    // Up to here nothing has been created: an unreadable package or two members with one place end
    // the command without touching the folder.
    if (!NoDuplicateMembers(lib, err)) {
        err << "korvanex-pack: nothing extracted\n";
        return kExitFailed;
    }
    KeepFilesOpen(lib);
    MemberWork work;
    ExtractFolders folders(folder);
    // Declared after folders and so destroyed before it: the handlers are gone before the folder
    // descriptors they might use are closed. It also has to stand before the first MemberFile.
    const TemporaryWatch watch;
    std::vector<bool> pattern_used(patterns.size(), false);
    Progress progress{err, context.progress};
    size_t failed = 0, written = 0;
    const auto& entries = lib.catalogue.files;
    const auto matches = [&](const std::string& name) {
        return patterns.empty() || std::any_of(patterns.begin(), patterns.end(), [&](auto& p) {
                   return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
               });
    };
    uint64_t total_bytes = 0, done_bytes = 0;
    // Only wanted members count towards the total, in line with done_bytes, which members passed
    // over do not advance.
    for (const auto& e : entries) {
        if (matches(e.name)) total_bytes += e.original_size;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::string name = e.name;
        bool wanted = patterns.empty();
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (::fnmatch(patterns[p].c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
                wanted = true;
                // The loop does not stop at the first hit: with the patterns "*.TXT" and "READ*",
                // README.TXT must mark both as used, or the second might be reported as matching
                // nothing.
                pattern_used[p] = true;
            }
        }
        if (!wanted) continue;
        std::string relative;
        // The name becomes part of a path on the host, so it has to pass this test before
        // MemberFile sees it; a member that fails it is reported and the rest go on.
        bool ok = IsDosFileName(name);
        std::string error = ok ? "" : "its name is not a DOS 8.3 file name";
        if (ok && e.directory_number != 0) {
            const codec::DirectoryRecord* d =
                codec::DirectoryRecordByNumber(lib.catalogue, e.directory_number & 0xFF);
            if (!d) {
                ok = false;
                error = "it names directory " + std::to_string(e.directory_number) +
                        ", which the catalogue does not hold";
            } else {
                // Sets ok itself, and returns an empty text both for the root and on refusal, so
                // ok must be read before relative is used.
                relative = SafeRelativeDirectory(d->name, ok);
                if (!ok) error = "its directory \"" + d->name + "\" would lead outside " + folder;
            }
        }
        const std::string what = "extracting " + VisibleText(name);
        progress.Show(what, i + 1, entries.size(), done_bytes, total_bytes);
        if (ok) {
            // The inner block ends the MemberFile before the result is printed, so the temporary
            // file of a failed member is already gone when the message appears.
            MemberFile file(folders, relative, name);
            ok =
                StreamMember(
                    lib, e, work,
                    [&file](std::span<const uint8_t> piece, std::string& why) {
                        return file.Write(piece, why);
                    },
                    error, progress.Within(what, i + 1, entries.size(), done_bytes, total_bytes)) &&
                file.Finish(e, error);
        }
        done_bytes += e.original_size;
        progress.Done();
        // For a refused directory relative is empty, so the line shows the bare name and the
        // reason names the directory.
        std::string shown = relative.empty() ? name : relative + "/" + name;
        if (ok) {
            ++written;
            out << "extracted " << VisibleText(shown) << "\n";
        } else {
            ++failed;
            out << "FAILED    " << VisibleText(shown) << ": " << ControlsShown(error) << "\n";
        }
    }
    size_t unmatched = 0;  // patterns are not files: counted on their own
    for (size_t p = 0; p < patterns.size(); ++p) {
        if (!pattern_used[p]) {
            out << "no member matches " << patterns[p] << "\n";
            ++unmatched;
        }
    }
    out << written << " files extracted, " << failed << " failed";
    if (unmatched > 0)
        out << ", " << unmatched << (unmatched == 1 ? " pattern" : " patterns")
            << " matched nothing";
    out << "\n";
    // A pattern without a match fails the command even when all the wanted members were written.
    return failed == 0 && unmatched == 0 ? kExitOk : kExitFailed;
}

int Script(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        err << kUsage;
        return kExitUsage;
    }
    bool images = false;
    // NamesImages reads args[1], hence the count check before it. This command has no flags; all
    // arguments after the word are files.
    if (!NamesImages(args, images, err)) return kExitUsage;
    std::string error;
    auto lines = images ? ReadImageScript({args.begin() + 1, args.end()}, error)
                        : ReadPackageScript(args[1], error);
    if (!lines) {
        err << "korvanex-pack: " << error << "\n";
        return kExitUsage;
    }
    for (const auto& line : *lines) out << line << "\n";
    return kExitOk;
}

}  // namespace

std::string DosDateText(uint16_t d) {
    char text[16];
    // The fields are shown as stored: 0x5A21 gives 2025-01-01, and 0 gives 1980-00-00, where
    // MemberTime would take the first of January.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1980 + (d >> 9), (d >> 5) & 0x0F, d & 0x1F);
    return text;
}

std::string DosTimeText(uint16_t t) {
    char text[16];
    // For 0xBF7D the fields are 23, 59 and 29, which gives 23:59:58; the last one counts steps of
    // two seconds.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2);
    return text;
}

std::string SafeRelativeDirectory(const std::string& dos_directory, bool& ok) {
    ok = true;
    std::string text = dos_directory;
    // The drive is dropped and the backslash after it yields an empty component, which is skipped
    // below; so "C:\APP\DATA" becomes "APP/DATA", a path below the folder given.
    if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
    std::string relative;
    std::stringstream parts(text);
    std::string component;
    while (std::getline(parts, component, '\\')) {
        // Blanks around a component are not part of a DOS name.
        size_t first = component.find_first_not_of(' ');
        size_t last = component.find_last_not_of(' ');
        // The blanks must go before the checks, or " .. " would not be recognised as "..".
        component = first == std::string::npos ? "" : component.substr(first, last - first + 1);
        if (component.empty()) continue;
        bool bad =
            component == "." || component == ".." || component.find(':') != std::string::npos;
        for (unsigned char c : component) {
            // A slash is an ordinary character to the split above but separates folders on the
            // host, so one component could otherwise become several levels.
            if (c < 0x20 || c == '/' || c == 0x7F) bad = true;
        }
        if (bad) {
            ok = false;
            // One bad component refuses the whole directory. The empty text alone does not show
            // that, since it is also the valid result for the root, so callers have to test ok.
            return "";
        }
        if (!relative.empty()) relative += '/';
        relative += component;
    }
    return relative;
}

int RunPack(const std::vector<std::string>& args, const PackContext& context, std::ostream& out,
            std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || (command == "help" && args.size() == 1)) {
        out << HelpText();
        return kExitOk;
    }
    // "help build" and "build --help" explain one command.
    const bool asks_help = args.size() == 2 && (args[1] == "--help" || args[1] == "-h");
    if (command == "help" || asks_help) {
        // "help" alone was answered above, so args[1] exists here. For "build --help" the command
        // word itself is the name to explain.
        const std::string& name = command == "help" ? args[1] : command;
        if (const CommandHelp* help = FindCommandHelp(name)) {
            // The text starts with two blanks, of which one is kept to separate it from the
            // program name.
            out << "Usage: korvanex-pack" << help->text.substr(1);
            if (help->reads_package) out << "\n" << kPackageHelp;
            return kExitOk;
        }
        err << "korvanex-pack: no command " << name << "\n" << kUsage;
        return kExitUsage;
    }
    if (command == "--version") {
        out << "korvanex-pack " << kVersionText << "\n";
        return kExitOk;
    }
    // The commands receive the whole list, with their own name at index 0, so their arguments
    // start at 1.
    if (command == "build") return Build(args, context, out, err);
    if (command == "list") return List(args, out, err);
    if (command == "test") return Test(args, context, out, err);
    if (command == "extract") return Extract(args, context, out, err);
    if (command == "script") return Script(args, out, err);
    err << "korvanex-pack: unknown command " << command << "\n" << kUsage;
    return kExitUsage;
}

}  // namespace kvx::pack
