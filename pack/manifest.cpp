// Manifest parsing with toml++. Every value is checked here, so the writer can trust the
// Manifest it is given; each problem names the manifest, the key and what is wrong. The
// file system is asked only in its non-throwing forms, so a path the system refuses is a
// problem like any other.
#include "pack/manifest.h"

#include <toml++/toml.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "library/codec/catalogue_image.h"
#include "library/codec/records.h"
#include "text/ascii.h"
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
};

int LineOf(const toml::node* node) {
    return node ? static_cast<int>(node->source().begin.line) : 0;
}

// Reads one table and reports keys it does not know.
class TableReader {
  public:
    TableReader(const toml::table& table, std::string prefix)
        : table_(table), prefix_(std::move(prefix)) {}

    std::string Key(std::string_view key) const {
        return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
    }

    const toml::node* Node(std::string_view key) {
        known_.insert(std::string(key));
        return table_.get(key);
    }

    std::optional<Problem> String(std::string_view key, bool required, size_t max_chars,
                                  std::string& out) {
        const toml::node* node = Node(key);
        if (!node) {
            if (required) return Problem{Key(key), "is missing", LineOf(&table_)};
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
            if (required) return Problem{Key(key), "is missing", LineOf(&table_)};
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

    std::optional<Problem> Unknown() const {
        for (const auto& [key, node] : table_) {
            if (!known_.count(std::string(key.str()))) {
                return Problem{Key(key.str()), "is not a known key", LineOf(&node)};
            }
        }
        return std::nullopt;
    }

    const toml::table& table() const { return table_; }

  private:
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
    if (auto p = r.String("name", true, codec::kLongTextChars, product.name)) return p;
    if (auto p = r.String("version", true, codec::kLongTextChars, product.version)) return p;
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
    if (auto p = r.String("default_directory", false, codec::kDefaultDirectoryChars,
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
        if (auto p = d.String("name", true, codec::kLongTextChars, disk.name)) return p;
        if (auto p = d.String("label", false, kMaxLabelChars, disk.label)) return p;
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
    file.source = base / source;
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
        file.name = UpperCase(file.source.filename().string());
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
    if (auto p = r.String("directory", false, codec::kLongTextChars, directory)) return p;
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

std::optional<Problem> ReadAll(const toml::table& root, const std::filesystem::path& base,
                               Manifest& m) {
    for (const auto& [key, node] : root) {
        std::string_view k = key.str();
        if (k != "product" && k != "media" && k != "directory" && k != "file") {
            return Problem{std::string(k), "is not a known table or key", LineOf(&node)};
        }
    }
    if (auto p = ReadProduct(root, base, m.product)) return p;
    if (auto p = ReadMedia(root, m.media)) return p;

    DirectoryNames directories{m.directories, {}};
    const toml::array* dirs = nullptr;
    if (auto p = TableArray(root, "directory", dirs)) return p;
    if (dirs) {
        for (size_t i = 0; i < dirs->size(); ++i) {
            TableReader r(*dirs->get(i)->as_table(), "directory[" + std::to_string(i + 1) + "]");
            std::string name;
            if (auto p = r.String("name", true, codec::kLongTextChars, name)) return p;
            if (directories.numbers.count(DirectoryKey(name)) != 0) {
                return Problem{r.Key("name"), "repeats an earlier directory name",
                               LineOf(r.table().get("name"))};
            }
            if (auto p = r.Unknown()) return p;
            DirectoryNumber(directories, name);
        }
    }

    const toml::array* files = nullptr;
    if (auto p = TableArray(root, "file", files)) return p;
    if (files) {
        // Members by directory number and name, so each new one is checked in constant time.
        std::unordered_set<std::string> members;
        members.reserve(files->size());
        m.files.reserve(files->size());
        for (size_t i = 0; i < files->size(); ++i) {
            TableReader r(*files->get(i)->as_table(), "file[" + std::to_string(i + 1) + "]");
            ManifestFile file;
            if (auto p = ReadFile(r, base, directories, file)) return p;
            if (!members.insert(std::to_string(file.directory_number) + '\\' + file.name).second) {
                return Problem{r.Key("name"),
                               file.name + " is already a member for the same directory",
                               LineOf(&r.table())};
            }
            m.files.push_back(std::move(file));
        }
    }
    if (m.directories.size() > codec::kMaxCatalogueDirectories) {
        return Problem{"directory", "more than 500 directories", 0};
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The one way a problem leaves the reader: located in the manifest, with the whole text.
ManifestError Located(const std::filesystem::path& path, const Problem& p) {
    ManifestError error;
    error.code = p.code;
    error.where.file = path.string();
    error.where.line = p.line > 0 ? static_cast<uint32_t>(p.line) : 0;
    error.where.key = p.key;
    std::string where = error.where.file;
    if (p.line > 0) where += ":" + std::to_string(p.line);
    error.message = p.key.empty() ? where + ": " + p.text : where + ": " + p.key + ": " + p.text;
    return error;
}

}  // namespace

ManifestResult ParseManifest(const std::filesystem::path& path) {
    // A folder would read as an empty manifest and a FIFO would never end.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Located(path, Problem{"", "is not a regular file", 0, ManifestCode::kFileSystem});
    }
    toml::table root;
    try {
        root = toml::parse_file(path.string());
    } catch (const toml::parse_error& e) {
        return Located(
            path, Problem{"", std::string(e.description()), static_cast<int>(e.source().begin.line),
                          ManifestCode::kSyntax});
    }
    Manifest m;
    m.path = path;
    const std::filesystem::path base = path.parent_path();
    if (auto p = ReadAll(root, base, m)) return Located(path, *p);
    return m;
}

}  // namespace kvx::pack
