// Manifest parsing with toml++. Every value is checked here, so the writer can trust the
// Manifest it is given; each problem names the manifest, the key and what is wrong. The
// file system is asked only in its non-throwing forms, so a path the system refuses is a
// problem like any other.
#include "pack/manifest.h"

#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/codec/catalogue_image.h"
#include "library/codec/records.h"
#include "text/ascii.h"
#include "text/cp437.h"
#include "text/dos_names.h"

namespace kvx::pack {

namespace {

// Limits of the catalogue fields the manifest fills.
constexpr size_t kMaxBaseNameChars = 8;
constexpr size_t kMaxLabelChars = 11;
constexpr size_t kMaxMemberGroups = 3;
// Group numbers are one byte; 0 means "no group".
constexpr int64_t kMaxGroupNumber = 255;
// Source media count and part numbers are one byte.
constexpr size_t kMaxDiskettes = 255;
// Longest host path accepted for a source or script file.
constexpr size_t kMaxHostPathChars = 4096;
// Longest path a message about a refused path shows; a longer one keeps its two ends.
constexpr size_t kMaxShownPathChars = 60;
constexpr size_t kShownPathEndChars = 28;
static_assert(2 * kShownPathEndChars + 3 <= kMaxShownPathChars);

struct Problem {
    std::string key;
    std::string text;
    int line = 0;
    ManifestCode code = ManifestCode::kValue;
    int column = 0;  // 0: the line alone is told
};

// Accepts null so that callers can pass the result of a lookup directly. The 0 it then returns
// means "unknown", and ManifestError::Text leaves such a line out.
int LineOf(const toml::node* node) {
    return node ? static_cast<int>(node->source().begin.line) : 0;
}

// The text of the piece of the manifest being read (the whole manifest, its part outside
// the [[file]] tables, or one batch of them), where a string value's characters are
// located for a message.
thread_local std::string_view tl_piece;

class PieceInUse {
  public:
    explicit PieceInUse(std::string_view piece) : before_(tl_piece) { tl_piece = piece; }
    ~PieceInUse() { tl_piece = before_; }
    PieceInUse(const PieceInUse&) = delete;
    PieceInUse& operator=(const PieceInUse&) = delete;

  private:
    std::string_view before_;
};

size_t Utf8Length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The line and column (1-based; the column counts characters) in piece of the index-th
// character (0-based) of the string value that starts at begin, walking the value as it
// is written: escapes are one character, a line-ending backslash none.
std::pair<uint32_t, uint32_t> CharacterPosition(std::string_view piece, toml::source_position begin,
                                                size_t index) {
    size_t i = 0;
    uint32_t line = 1;
    while (line < begin.line && i < piece.size()) {
        if (piece[i++] == '\n') ++line;
    }
    uint32_t column = 1;
    while (column < begin.column && i < piece.size() && piece[i] != '\n') {
        i += Utf8Length(static_cast<unsigned char>(piece[i]));
        ++column;
    }
    if (i >= piece.size()) return {begin.line, begin.column};
    const char quote = piece[i];
    const bool basic = quote == '"';
    const bool multi = piece.substr(i, 3) == std::string(3, quote);
    i += multi ? 3 : 1;
    column += multi ? 3 : 1;
    auto newline = [&] {
        ++line;
        column = 1;
        ++i;
    };
    if (multi && i < piece.size() && piece[i] == '\r') ++i;
    if (multi && i < piece.size() && piece[i] == '\n') newline();  // trimmed, no character
    for (size_t n = 0; i < piece.size();) {
        const char c = piece[i];
        if (basic && c == '\\' && i + 1 < piece.size()) {
            const char e = piece[i + 1];
            if (multi && (e == ' ' || e == '\t' || e == '\r' || e == '\n')) {
                // A line-ending backslash: the blanks and line ends after it are no characters.
                i += 1;
                column += 1;
                while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t' ||
                                            piece[i] == '\r' || piece[i] == '\n')) {
                    if (piece[i] == '\n') {
                        newline();
                    } else {
                        ++i;
                        ++column;
                    }
                }
                continue;
            }
            if (n == index) return {line, column};
            const size_t raw = e == 'u' ? 6 : e == 'U' ? 10 : e == 'x' ? 4 : 2;
            i += raw;
            column += static_cast<uint32_t>(raw);
            ++n;
            continue;
        }
        if (n == index) return {line, column};
        if (c == '\n') {
            newline();
        } else {
            i += Utf8Length(static_cast<unsigned char>(c));
            ++column;
        }
        ++n;
    }
    return {line, column};
}

// The 0-based index among value's characters of the one at line and column of value
// (both 1-based, as Utf8ToCp437 locates it).
size_t CharacterIndex(std::string_view value, size_t line, size_t column) {
    size_t index = 0;
    size_t at_line = 1, at_column = 1;
    for (size_t i = 0; i < value.size() && !(at_line == line && at_column == column);) {
        if (value[i] == '\n') {
            ++at_line;
            at_column = 1;
            ++i;
        } else {
            ++at_column;
            i += Utf8Length(static_cast<unsigned char>(value[i]));
        }
        ++index;
    }
    return index;
}

// Reads one table and reports keys it does not know.
class TableReader {
  public:
    // Only a reference to the table is kept, so the parsed root must outlive the reader. The
    // prefix is used for messages alone, such as "file[3]", and plays no part in lookups.
    TableReader(const toml::table& table, std::string prefix)
        : table_(table), prefix_(std::move(prefix)) {}

    // Builds the full key for messages: prefix "file[3]" and key "method" give "file[3].method",
    // while an empty prefix gives just "method".
    std::string Key(std::string_view key) const {
        return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
    }

    // Marks the key as known before looking it up, which is what Unknown relies on. A key read by
    // some other route would be reported as unknown. The result is null when the key is absent,
    // and otherwise points into the parsed table.
    const toml::node* Node(std::string_view key) {
        known_.insert(std::string(key));
        return table_.get(key);
    }

    std::optional<Problem> String(std::string_view key, bool required, size_t max_chars,
                                  std::string& out) {
        const toml::node* node = Node(key);
        if (!node) {
            if (required) return Missing(key);
            return std::nullopt;
        }
        auto value = node->value<std::string>();
        if (!node->is_string() || !value)
            return Problem{Key(key), "must be a string", LineOf(node)};
        if (value->size() > max_chars) {
            return Problem{Key(key), "is longer than " + std::to_string(max_chars) + " characters",
                           LineOf(node)};
        }
        if (required && value->find_first_not_of(' ') == std::string::npos) {
            return Problem{Key(key), "must not be empty", LineOf(node)};
        }
        out = *value;
        return std::nullopt;
    }

    // A string for the catalogue, which holds code page 437: written in UTF-8 in the
    // manifest (as TOML is) and converted; max_chars counts the converted characters. A
    // character the code page lacks is a problem at its own line and column.
    std::optional<Problem> Text(std::string_view key, bool required, size_t max_chars,
                                std::string& out) {
        std::string utf8;
        if (auto p = String(key, required, std::numeric_limits<size_t>::max(), utf8)) return p;
        const toml::node* node = table_.get(key);
        if (!node) return std::nullopt;
        const Cp437Conversion converted = Utf8ToCp437(utf8);
        if (!converted.ok) {
            const auto [line, column] =
                CharacterPosition(tl_piece, node->source().begin,
                                  CharacterIndex(utf8, converted.line, converted.column));
            Problem p{Key(key), converted.problem + "; write it as a character of code page 437",
                      static_cast<int>(line)};
            p.column = static_cast<int>(column);
            return p;
        }
        if (converted.bytes.size() > max_chars) {
            return Problem{Key(key), "is longer than " + std::to_string(max_chars) + " characters",
                           LineOf(node)};
        }
        out = converted.bytes;
        return std::nullopt;
    }

    std::optional<Problem> Bool(std::string_view key, bool& out) {
        const toml::node* node = Node(key);
        if (!node) return std::nullopt;
        if (!node->is_boolean()) return Problem{Key(key), "must be true or false", LineOf(node)};
        out = *node->value<bool>();
        return std::nullopt;
    }

    std::optional<Problem> Integer(std::string_view key, bool required, int64_t low, int64_t high,
                                   std::optional<int64_t>& out) {
        const toml::node* node = Node(key);
        if (!node) {
            if (required) return Missing(key);
            return std::nullopt;
        }
        if (!node->is_integer()) return Problem{Key(key), "must be a whole number", LineOf(node)};
        int64_t v = *node->value<int64_t>();
        if (v < low || v > high) {
            return Problem{Key(key),
                           "must be from " + std::to_string(low) + " to " + std::to_string(high),
                           LineOf(node)};
        }
        out = v;
        return std::nullopt;
    }

    // Call this last, once each supported key has gone through Node, directly or through String,
    // Bool, Integer or GroupList. Called earlier, it would reject valid keys that have not been
    // asked for yet.
    std::optional<Problem> Unknown() const {
        for (const auto& [key, node] : table_) {
            if (!known_.count(std::string(key.str()))) {
                return Problem{Key(key.str()), "is not a known key", LineOf(&node)};
            }
        }
        return std::nullopt;
    }

    // Gives access without marking keys as known. Callers use it to test whether a key is present
    // and to find its line for a message, after or alongside a read that registers it.
    const toml::table& table() const { return table_; }

  private:
    // A required key that is not there; a key of the table that differs from it by a letter
    // or two is most likely it misspelt, and is named.
    Problem Missing(std::string_view key) const {
        for (const auto& [other, node] : table_) {
            const std::string_view name = other.str();
            if (known_.count(std::string(name)) == 0 && EditDistance(name, key) <= 2) {
                return Problem{Key(key),
                               "is missing; " + Key(name) + " at line " +
                                   std::to_string(LineOf(&node)) + " is not a known key (" +
                                   std::string(key) + " misspelt?)",
                               LineOf(&table_)};
            }
        }
        return Problem{Key(key), "is missing", LineOf(&table_)};
    }

    const toml::table& table_;
    std::string prefix_;
    std::set<std::string> known_;
};

// A path as a message shows it: a NUL byte as \0, and an over-long path shortened to its
// start and end.
std::string ShownPath(const std::filesystem::path& path) {
    std::string shown;
    for (char c : path.native()) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown.push_back(c);
        }
    }
    if (shown.size() > kMaxShownPathChars) {
        shown = shown.substr(0, kShownPathEndChars) + "..." +
                shown.substr(shown.size() - kShownPathEndChars);
    }
    return shown;
}

Problem Refused(std::string key, const std::filesystem::path& path, std::string_view reason,
                int line) {
    return Problem{std::move(key), "cannot use \"" + ShownPath(path) + "\": " + std::string(reason),
                   line, ManifestCode::kFileSystem};
}

// Checks that path names a regular file, asking the system without exceptions; size_bytes,
// when given, receives its size. A path the system refuses (too long, a NUL byte) is a
// problem at key with the system's reason; a path that leads to no regular file "names no
// readable file".
std::optional<Problem> CheckRegularFile(const std::filesystem::path& path, const std::string& key,
                                        int line, uintmax_t* size_bytes) {
    if (path.native().find('\0') != std::string::npos) {
        return Refused(key, path, "the path holds a NUL byte", line);
    }
    // One stat gives both the kind and the size.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const std::error_code ec(errno, std::system_category());
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            return Refused(key, path, ec.message(), line);
        }
        return Problem{key, "names no readable file: " + path.string(), line};
    }
    if (!S_ISREG(st.st_mode)) {
        return Problem{key, "names no readable file: " + path.string(), line};
    }
    if (size_bytes) *size_bytes = static_cast<uintmax_t>(st.st_size);
    return std::nullopt;
}

// Fills out from the front and leaves unused slots alone, so they keep the 0 that ManifestFile
// initialises them with. For example, groups = [2, 7] gives {2, 7, 0}. An absent key leaves all
// three slots unchanged.
std::optional<Problem> GroupList(TableReader& reader, std::string_view key,
                                 std::array<uint8_t, 3>& out) {
    const toml::node* node = reader.Node(key);
    if (!node) return std::nullopt;
    const toml::array* array = node->as_array();
    if (!array) return Problem{reader.Key(key), "must be a list of group numbers", LineOf(node)};
    if (array->size() > kMaxMemberGroups) {
        return Problem{reader.Key(key), "holds more than 3 groups", LineOf(node)};
    }
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        // The type test comes first because value() may be empty for an item of another type, and
        // dereferencing it would then be undefined. Zero is refused since it already marks an
        // unused slot.
        if (!item.is_integer() || *item.value<int64_t>() < 1 ||
            *item.value<int64_t>() > kMaxGroupNumber) {
            return Problem{reader.Key(key), "must hold group numbers from 1 to 255", LineOf(&item)};
        }
        out[i] = static_cast<uint8_t>(*item.value<int64_t>());
    }
    return std::nullopt;
}

// Returns the array of tables under key, or an error when key is something else.
std::optional<Problem> TableArray(const toml::table& root, std::string_view key,
                                  const toml::array*& out) {
    // Cleared first so that a missing key yields success with a null out, which ReadAll treats as
    // an empty list. After success with a non-null out, as_table() on an element cannot return
    // null.
    out = nullptr;
    const toml::node* node = root.get(key);
    if (!node) return std::nullopt;
    const toml::array* array = node->as_array();
    if (!array || !array->is_array_of_tables()) {
        return Problem{std::string(key), "must be written as [[" + std::string(key) + "]] tables",
                       LineOf(node)};
    }
    out = array;
    return std::nullopt;
}

std::optional<Problem> ReadProduct(const toml::table& root, const std::filesystem::path& base,
                                   ManifestProduct& product) {
    const toml::node* node = root.get("product");
    if (!node) return Problem{"product", "the [product] table is missing", 0};
    const toml::table* table = node->as_table();
    if (!table) return Problem{"product", "must be a table", LineOf(node)};
    TableReader r(*table, "product");
    if (auto p = r.Text("name", true, codec::kLongTextChars, product.name)) return p;
    if (auto p = r.Text("version", true, codec::kLongTextChars, product.version)) return p;
    std::string script;
    if (auto p = r.String("script", false, kMaxHostPathChars, script)) return p;
    if (r.table().contains("script")) {
        std::filesystem::path path = base / script;
        if (auto p = CheckRegularFile(path, "product.script", LineOf(r.table().get("script")),
                                      nullptr)) {
            return p;
        }
        product.script = path;
        if (path.filename().string().size() > codec::kLongTextChars) {
            return Problem{"product.script", "file name is longer than 80 characters",
                           LineOf(r.table().get("script"))};
        }
    }
    if (auto p = r.Bool("disk_id_check", product.disk_id_check)) return p;
    std::optional<int64_t> drive;
    if (auto p = r.Integer("drive_requirement", false, 1, 3, drive)) return p;
    if (drive) product.drive_requirement = static_cast<uint8_t>(*drive);
    if (auto p = r.Text("default_directory", false, codec::kDefaultDirectoryChars,
                        product.default_directory)) {
        return p;
    }
    if (const toml::node* size = r.Node("installation_size")) {
        if (size->is_string()) {
            if (*size->value<std::string>() != "auto") {
                return Problem{"product.installation_size", "must be \"auto\" or a number of bytes",
                               LineOf(size)};
            }
        } else {
            std::optional<int64_t> bytes;
            if (auto p = r.Integer("installation_size", false, 0,
                                   std::numeric_limits<int32_t>::max(), bytes)) {
                return p;
            }
            product.installation_size = static_cast<int32_t>(*bytes);
        }
    }
    return r.Unknown();
}

std::optional<Problem> ReadMedia(const toml::table& root, std::optional<ManifestMedia>& out) {
    const toml::node* node = root.get("media");
    if (!node) return std::nullopt;
    const toml::table* table = node->as_table();
    if (!table) return Problem{"media", "must be a table", LineOf(node)};
    ManifestMedia media;
    TableReader r(*table, "media");
    if (auto p = r.String("base_name", true, kMaxBaseNameChars, media.base_name)) return p;
    if (!IsDosFileName(media.base_name, DosNameCase::UpperOnly) ||
        media.base_name.find('.') != std::string::npos) {
        return Problem{"media.base_name",
                       "must be a DOS name of up to 8 upper-case characters without extension",
                       LineOf(r.table().get("base_name"))};
    }
    std::optional<int64_t> capacity;
    if (auto p = r.Integer("capacity", true, 1, std::numeric_limits<int32_t>::max(), capacity)) {
        return p;
    }
    media.capacity_bytes = static_cast<uint64_t>(*capacity);
    const toml::node* disks = r.Node("disk");
    const toml::array* array = disks ? disks->as_array() : nullptr;
    if (!array || !array->is_array_of_tables() || array->empty()) {
        return Problem{"media.disk", "needs at least one [[media.disk]] table", LineOf(table)};
    }
    if (array->size() > kMaxDiskettes)
        return Problem{"media.disk", "lists more than 255 diskettes", 0};
    for (size_t i = 0; i < array->size(); ++i) {
        TableReader d(*array->get(i)->as_table(), "media.disk[" + std::to_string(i + 1) + "]");
        ManifestDisk disk;
        if (auto p = d.Text("name", true, codec::kLongTextChars, disk.name)) return p;
        if (auto p = d.Text("label", false, kMaxLabelChars, disk.label)) return p;
        if (auto p = d.String("file", false, codec::kShortTextChars, disk.file)) return p;
        if (!disk.file.empty() && !IsDosFileName(disk.file)) {
            return Problem{d.Key("file"), "must be a DOS 8.3 file name",
                           LineOf(d.table().get("file"))};
        }
        for (const auto& known : media.disks) {
            if (codec::SameCatalogueText(known.name, disk.name)) {
                return Problem{d.Key("name"), "repeats the name of an earlier diskette",
                               LineOf(d.table().get("name"))};
            }
        }
        if (auto p = d.Unknown()) return p;
        media.disks.push_back(std::move(disk));
    }
    if (auto p = r.Unknown()) return p;
    out = std::move(media);
    return std::nullopt;
}

// The directories named so far, and their numbers by the form SameCatalogueText compares.
struct DirectoryNames {
    std::vector<std::string>& names;
    std::unordered_map<std::string, uint16_t> numbers;
};

std::string DirectoryKey(std::string_view name) {
    return UpperCase(TrimBlanks(name));
}

uint16_t DirectoryNumber(DirectoryNames& directories, std::string_view name) {
    auto [it, added] = directories.numbers.try_emplace(
        DirectoryKey(name), static_cast<uint16_t>(directories.names.size() + 1));
    if (added) directories.names.emplace_back(name);
    return it->second;
}

std::optional<Problem> ReadFile(TableReader& r, const std::filesystem::path& base,
                                DirectoryNames& directories, ManifestFile& file) {
    std::string source;
    if (auto p = r.String("source", true, kMaxHostPathChars, source)) return p;
    file.source = (base / source).string();
    uintmax_t size_bytes = 0;
    if (auto p = CheckRegularFile(file.source, r.Key("source"), LineOf(r.table().get("source")),
                                  &size_bytes)) {
        return p;
    }
    if (size_bytes > std::numeric_limits<uint32_t>::max()) {
        return Problem{r.Key("source"), "file is larger than 4 GiB",
                       LineOf(r.table().get("source"))};
    }
    file.source_bytes = static_cast<uint64_t>(size_bytes);
    if (r.table().contains("name")) {
        if (auto p = r.String("name", true, codec::kFileNameMaxChars, file.name)) return p;
        if (!IsDosFileName(file.name, DosNameCase::UpperOnly)) {
            return Problem{r.Key("name"), "must be an upper-case DOS 8.3 file name",
                           LineOf(r.table().get("name"))};
        }
    } else {
        r.Node("name");
        file.name = UpperCase(std::filesystem::path(file.source).filename().string());
        if (!IsDosFileName(file.name, DosNameCase::UpperOnly)) {
            return Problem{r.Key("name"), "is missing and the source file name is no DOS 8.3 name",
                           LineOf(&r.table())};
        }
    }
    std::string method = "auto";
    if (auto p = r.String("method", false, 16, method)) return p;
    if (method == "auto")
        file.method = MethodChoice::kAuto;
    else if (method == "lzw")
        file.method = MethodChoice::kLzw;
    else if (method == "window")
        file.method = MethodChoice::kWindow;
    else if (method == "stored")
        file.method = MethodChoice::kStored;
    else {
        return Problem{r.Key("method"), "must be auto, lzw, window or stored",
                       LineOf(r.table().get("method"))};
    }
    if (auto p = GroupList(r, "groups", file.groups)) return p;
    if (auto p = GroupList(r, "requires", file.requires_groups)) return p;
    std::string directory;
    if (auto p = r.Text("directory", false, codec::kLongTextChars, directory)) return p;
    if (r.table().contains("directory")) {
        if (directory.find_first_not_of(' ') == std::string::npos) {
            return Problem{r.Key("directory"),
                           "must not be empty (omit it for the installation directory)",
                           LineOf(r.table().get("directory"))};
        }
        file.directory_number = DirectoryNumber(directories, directory);
        if (file.directory_number > codec::kMaxReferableDirectory) {
            return Problem{r.Key("directory"),
                           "is directory number " + std::to_string(file.directory_number) +
                               "; files can only name directories 1 to 255",
                           LineOf(r.table().get("directory"))};
        }
    }
    std::string handling = "always";
    if (auto p = r.String("handling", false, 16, handling)) return p;
    if (handling == "newer")
        file.handling = codec::kReplaceIfNewer;
    else if (handling == "always")
        file.handling = codec::kReplaceAlways;
    else if (handling == "never")
        file.handling = codec::kKeepExisting;
    else {
        return Problem{r.Key("handling"), "must be newer, always or never",
                       LineOf(r.table().get("handling"))};
    }
    bool inquire = false;
    if (auto p = r.Bool("inquire", inquire)) return p;
    if (inquire) file.handling |= codec::kInquiryFlag;
    file.attributes = codec::kAttrArchive;
    if (const toml::node* node = r.Node("attributes")) {
        const toml::array* array = node->as_array();
        if (!array) return Problem{r.Key("attributes"), "must be a list", LineOf(node)};
        file.attributes = 0;
        for (const toml::node& item : *array) {
            auto word = item.value<std::string>();
            if (!item.is_string() || !word) {
                return Problem{r.Key("attributes"), "must hold attribute names", LineOf(&item)};
            }
            if (*word == "readonly")
                file.attributes |= codec::kAttrReadOnly;
            else if (*word == "hidden")
                file.attributes |= codec::kAttrHidden;
            else if (*word == "system")
                file.attributes |= codec::kAttrSystem;
            else if (*word == "archive")
                file.attributes |= codec::kAttrArchive;
            else {
                return Problem{r.Key("attributes"),
                               "\"" + *word + "\" is not readonly, hidden, system or archive",
                               LineOf(&item)};
            }
        }
    }
    return r.Unknown();
}

// The tables of the manifest other than the [[file]] tables: the root's keys, the product,
// the media and the directories.
std::optional<Problem> ReadHead(const toml::table& root, const std::filesystem::path& base,
                                Manifest& m, DirectoryNames& directories) {
    for (const auto& [key, node] : root) {
        std::string_view k = key.str();
        if (k != "product" && k != "media" && k != "directory" && k != "file") {
            return Problem{std::string(k), "is not a known table or key", LineOf(&node)};
        }
    }
    if (auto p = ReadProduct(root, base, m.product)) return p;
    if (auto p = ReadMedia(root, m.media)) return p;

    const toml::array* dirs = nullptr;
    if (auto p = TableArray(root, "directory", dirs)) return p;
    if (dirs) {
        for (size_t i = 0; i < dirs->size(); ++i) {
            TableReader r(*dirs->get(i)->as_table(), "directory[" + std::to_string(i + 1) + "]");
            std::string name;
            if (auto p = r.Text("name", true, codec::kLongTextChars, name)) return p;
            if (directories.numbers.count(DirectoryKey(name)) != 0) {
                return Problem{r.Key("name"), "repeats an earlier directory name",
                               LineOf(r.table().get("name"))};
            }
            if (auto p = r.Unknown()) return p;
            DirectoryNumber(directories, name);
        }
    }
    return std::nullopt;
}

// Members by directory number and name, so each new one is checked in constant time.
using MemberNames = std::unordered_set<std::string>;

// The [[file]] tables of one parsed piece of the manifest, numbered on from m.files.
std::optional<Problem> ReadFiles(const toml::table& root, const std::filesystem::path& base,
                                 Manifest& m, DirectoryNames& directories, MemberNames& members) {
    const toml::array* files = nullptr;
    if (auto p = TableArray(root, "file", files)) return p;
    if (!files) return std::nullopt;
    for (size_t i = 0; i < files->size(); ++i) {
        TableReader r(*files->get(i)->as_table(),
                      "file[" + std::to_string(m.files.size() + 1) + "]");
        ManifestFile file;
        if (auto p = ReadFile(r, base, directories, file)) return p;
        if (!members.insert(std::to_string(file.directory_number) + '\\' + file.name).second) {
            return Problem{r.Key("name"), file.name + " is already a member for the same directory",
                           LineOf(&r.table())};
        }
        m.files.push_back(std::move(file));
    }
    return std::nullopt;
}

std::optional<Problem> DirectoryCount(const Manifest& m) {
    if (m.directories.size() > codec::kMaxCatalogueDirectories) {
        return Problem{"directory", "more than 500 directories", 0};
    }
    return std::nullopt;
}

// --- Splitting the manifest at its [[file]] tables ---
//
// A manifest of many files would cost its whole TOML tree (about 1.8 KB a file) at once.
// The text is split instead: the [[file]] tables (with any [file.*] subtables after them)
// are parsed a batch at a time and turned into ManifestFiles, and the rest of the manifest
// is parsed on its own with the files' lines left empty, so lines stay where they are. The
// split follows TOML's own rules for where a table header can stand: at the start of a
// line, outside strings, comments and multi-line arrays.

enum class HeaderKind { kFileTable, kFileSubtable, kOther };

struct Header {
    size_t pos = 0;     // of its '['
    uint32_t line = 1;  // 1-based
    HeaderKind kind = HeaderKind::kOther;
};

class HeaderScanner {
  public:
    explicit HeaderScanner(std::string_view text) : t_(text) {}

    std::vector<Header> Scan() {
        std::vector<Header> headers;
        bool line_start = true;
        int depth = 0;  // of brackets and braces in values
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
                if (depth == 0) line_start = true;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '#') {
                while (i_ < t_.size() && t_[i_] != '\n') ++i_;
            } else if (line_start && depth == 0 && c == '[') {
                headers.push_back(ReadHeader());
                line_start = false;
            } else {
                line_start = false;
                if (c == '"' || c == '\'') {
                    SkipString();
                    continue;
                }
                if (c == '[' || c == '{') ++depth;
                if ((c == ']' || c == '}') && depth > 0) --depth;
                ++i_;
            }
        }
        return headers;
    }

  private:
    bool At(std::string_view s) const { return t_.substr(i_, s.size()) == s; }

    // A string of any of TOML's four kinds, from its opening quote past its closing one; a
    // one-line string also ends at its line's end, where the parser reports it.
    void SkipString() {
        const char q = t_[i_];
        const bool escapes = q == '"';
        if (At(std::string(3, q))) {
            i_ += 3;
            while (i_ < t_.size()) {
                const char c = t_[i_];
                if (c == '\n') ++line_;
                if (escapes && c == '\\') {
                    i_ += 1;
                    if (i_ < t_.size() && t_[i_] == '\n') ++line_;
                    i_ += 1;
                    continue;
                }
                if (c == q && At(std::string(3, q))) {
                    // Up to two more quotes belong to the string; the run ends it.
                    while (i_ < t_.size() && t_[i_] == q) ++i_;
                    return;
                }
                ++i_;
            }
            return;
        }
        ++i_;
        while (i_ < t_.size() && t_[i_] != '\n') {
            const char c = t_[i_];
            if (escapes && c == '\\' && i_ + 1 < t_.size() && t_[i_ + 1] != '\n') {
                i_ += 2;
                continue;
            }
            ++i_;
            if (c == q) return;
        }
    }

    // A table header from its '[' to past its closing bracket (or its line's end).
    Header ReadHeader() {
        Header h{i_, line_, HeaderKind::kOther};
        const bool array = At("[[");
        i_ += array ? 2 : 1;
        const size_t key_start = i_;
        while (i_ < t_.size() && t_[i_] != '\n' && t_[i_] != ']') {
            if (t_[i_] == '"' || t_[i_] == '\'') {
                SkipString();
            } else {
                ++i_;
            }
        }
        std::string_view key = t_.substr(key_start, i_ - key_start);
        if (i_ < t_.size() && t_[i_] == ']') i_ += array && At("]]") ? 2 : 1;
        const size_t first = key.find_first_not_of(" \t");
        key.remove_prefix(first == std::string_view::npos ? key.size() : first);
        if (key.starts_with("file")) {
            std::string_view rest = key.substr(4);
            const size_t next = rest.find_first_not_of(" \t");
            rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
            if (array && rest.empty()) h.kind = HeaderKind::kFileTable;
            if (rest.starts_with('.')) h.kind = HeaderKind::kFileSubtable;
        }
        return h;
    }

    std::string_view t_;
    size_t i_ = 0;
    uint32_t line_ = 1;
};

// One [[file]] table with its subtables: text[begin, end), starting at line.
struct FileSection {
    size_t begin = 0;
    size_t end = 0;
    uint32_t line = 1;
};

struct SplitText {
    std::string head;  // everything else, each file section's lines left empty
    std::vector<FileSection> files;
};

SplitText SplitAtFileTables(std::string_view text) {
    const std::vector<Header> headers = HeaderScanner(text).Scan();
    SplitText split;
    split.head.reserve(text.size() / 8);
    size_t copied = 0;  // text before this is in head or in a section
    bool in_file = false;
    auto end_of = [&](size_t h) {
        return h + 1 < headers.size() ? headers[h + 1].pos : text.size();
    };
    auto blank_lines = [&](size_t from, size_t to) {
        split.head.append(
            static_cast<size_t>(std::count(text.begin() + static_cast<long>(from),
                                           text.begin() + static_cast<long>(to), '\n')),
            '\n');
    };
    for (size_t h = 0; h < headers.size(); ++h) {
        const Header& header = headers[h];
        const bool file_part = header.kind == HeaderKind::kFileTable ||
                               (header.kind == HeaderKind::kFileSubtable && in_file);
        if (!file_part) {
            in_file = false;
            continue;
        }
        split.head.append(text.substr(copied, header.pos - copied));
        if (header.kind == HeaderKind::kFileTable) {
            split.files.push_back({header.pos, end_of(h), header.line});
        } else {
            split.files.back().end = end_of(h);
        }
        blank_lines(header.pos, end_of(h));
        copied = end_of(h);
        in_file = true;
    }
    split.head.append(text.substr(copied));
    return split;
}

// [[file]] tables parsed together, at most this many: the tree of one batch is all there is
// of the files' TOML at any time.
constexpr size_t kFileTablesPerParse = 256;

struct Parsed {
    toml::table root;
    std::optional<Problem> problem;  // a syntax error, located in the whole manifest
};

Parsed ParsePiece(std::string_view text, const std::string& source, uint32_t line_offset) {
    Parsed parsed;
    try {
        parsed.root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        parsed.problem =
            Problem{"", std::string(e.description()),
                    static_cast<int>(e.source().begin.line + line_offset), ManifestCode::kSyntax};
    }
    return parsed;
}

// A problem found in a piece that starts at line_offset + 1.
Problem Shifted(Problem p, uint32_t line_offset) {
    if (p.line > 0) p.line += static_cast<int>(line_offset);
    return p;
}

// The whole manifest in one tree, for the rare manifest that names file outside the
// [[file]] tables the splitter separates (a quoted "file" header, a [file.*] table far from
// its [[file]]).
std::optional<Problem> ReadWhole(std::string_view text, const std::string& source,
                                 const std::filesystem::path& base, Manifest& m) {
    Parsed whole = ParsePiece(text, source, 0);
    if (whole.problem) return whole.problem;
    const PieceInUse piece(text);
    DirectoryNames directories{m.directories, {}};
    if (auto p = ReadHead(whole.root, base, m, directories)) return p;
    MemberNames members;
    if (auto p = ReadFiles(whole.root, base, m, directories, members)) return p;
    return DirectoryCount(m);
}

std::optional<Problem> ReadText(std::string_view text, const std::string& source,
                                const std::filesystem::path& base, Manifest& m) {
    const SplitText split = SplitAtFileTables(text);
    DirectoryNames directories{m.directories, {}};
    {
        Parsed head = ParsePiece(split.head, source, 0);
        if (head.problem) return head.problem;
        if (head.root.contains("file")) {
            m.directories.clear();
            return ReadWhole(text, source, base, m);
        }
        const PieceInUse piece(split.head);
        if (auto p = ReadHead(head.root, base, m, directories)) return p;
    }
    MemberNames members;
    members.reserve(split.files.size());
    m.files.reserve(split.files.size());
    for (size_t first = 0; first < split.files.size();) {
        // A batch of sections that follow one another in the text.
        size_t last = first;
        while (last + 1 < split.files.size() && last + 1 - first < kFileTablesPerParse &&
               split.files[last + 1].begin == split.files[last].end) {
            ++last;
        }
        const FileSection& start = split.files[first];
        const uint32_t offset = start.line - 1;
        const std::string_view batch_text =
            text.substr(start.begin, split.files[last].end - start.begin);
        Parsed batch = ParsePiece(batch_text, source, offset);
        if (batch.problem) return batch.problem;
        const PieceInUse piece(batch_text);
        if (auto p = ReadFiles(batch.root, base, m, directories, members)) {
            return Shifted(*p, offset);
        }
        first = last + 1;
    }
    return DirectoryCount(m);
}

}  // namespace

namespace {

// The manifest's bytes, read with plain read calls; false with errno set when it cannot be
// read.
bool ReadManifestText(const std::filesystem::path& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    text.clear();
    text.reserve(static_cast<size_t>(st.st_size));
    char piece[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) break;
        text.append(piece, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The one way a problem leaves the reader: located in the manifest, with the whole text.
ManifestError Located(const std::filesystem::path& path, const Problem& p) {
    ManifestError error;
    error.code = p.code;
    error.where.file = path.string();
    error.where.line = p.line > 0 ? static_cast<uint32_t>(p.line) : 0;
    error.where.column = p.line > 0 && p.column > 0 ? static_cast<uint32_t>(p.column) : 0;
    error.where.key = p.key;
    std::string where = error.where.file;
    if (p.line > 0) where += ":" + std::to_string(p.line);
    if (error.where.column > 0) where += ":" + std::to_string(error.where.column);
    error.message = p.key.empty() ? where + ": " + p.text : where + ": " + p.key + ": " + p.text;
    return error;
}

}  // namespace

namespace {

using TextReader = std::optional<Problem> (*)(std::string_view, const std::string&,
                                              const std::filesystem::path&, Manifest&);

ManifestResult ParseWith(const std::filesystem::path& path, TextReader read) {
    // A folder would read as an empty manifest and a FIFO would never end.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Located(path, Problem{"", "is not a regular file", 0, ManifestCode::kFileSystem});
    }
    std::string text;
    if (!ReadManifestText(path, text)) {
        return Located(path, Problem{"", std::string("cannot be read: ") + std::strerror(errno), 0,
                                     ManifestCode::kFileSystem});
    }
    Manifest m;
    m.path = path;
    const std::filesystem::path base = path.parent_path();
    if (auto p = read(text, path.string(), base, m)) return Located(path, *p);
    return m;
}

}  // namespace

ManifestResult ParseManifest(const std::filesystem::path& path) {
    return ParseWith(path, ReadText);
}

ManifestResult ParseManifestInOneTree(const std::filesystem::path& path) {
    return ParseWith(path, ReadWhole);
}

}  // namespace kvx::pack
