// Reading machine profiles from TOML and building the default machine. Every check of the
// profile goes through one error helper that names the file, the key and the fault; the
// first failed check is the reader's error.

#include "platform/vpc/profile.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

#include <toml++/toml.h>

namespace kvx::vpc {
namespace {

namespace fs = std::filesystem;

// The label field of a FAT directory entry holds 11 bytes. The refusal text in ReadDrive spells
// out the 11, so a change here has to be made there too.
constexpr size_t kMaxLabelChars = 11;
// Both limits are themselves accepted. The lower one also keeps zero away from the power-of-two
// test in ReadDrive, which zero would pass.
constexpr uint32_t kMinClusterBytes = 512;
constexpr uint32_t kMaxClusterBytes = 65536;

// Usable bytes of the standard diskette formats.
constexpr uint32_t k360KBytes = 362'496;
constexpr uint32_t k720KBytes = 730'112;
constexpr uint32_t k1200KBytes = 1'213'952;
// 1'457'664 is 2847 sectors of 512 bytes. A formatted disk has 2880 sectors, and the boot sector,
// the two FATs and the root directory take up the other 33.
constexpr uint32_t k1440KBytes = 1'457'664;
constexpr uint32_t k2880KBytes = 2'915'328;

// Names are matched exactly, case included. The refusal text in ReadFacts repeats this list, so a
// new processor has to be added in both places.
const char* const kProcessors[] = {"808X", "8018X", "80286", "80386"};
const char* const kVideoAdapters[] = {"MDA", "HGC", "HGC Plus", "Hercules InColor", "CGA", "MCGA",
                                      "EGA", "VGA", "PGC"};

// A profile check refused: unwinds from Checker::Fail to the reader's entry point, where it
// becomes the reader's error. The checks sit deep inside nested tables and helpers; letting
// the one helper unwind keeps each check a single line. Nothing else throws it, and it never
// leaves this file.
struct Refusal {
    // Catchers move this out to the caller, which is why they catch by non-const reference.
    ProfileInputError error;
};

// Carries the identity of the input being checked. The entry point builds one and passes it by
// const reference to every reader, so a check deep in a nested table can still name the input it
// came from.
struct Checker {
    std::string file;  // the profile's path as given; "" for the default machine
    std::string name;  // how messages name the input

    // Every check of a profile fails here: "<name>: <place>: <what>", where place is the key
    // or, for a TOML syntax error, "line L column C".
    [[noreturn]] void Fail(ProfileErrorCode code, text::InputLocation where, std::string_view place,
                           std::string_view what) const {
        where.file = file;
        // With name "pc.toml", place "drives.C.kind" and what "missing", the message reads
        // "pc.toml: drives.C.kind: missing". The code and location travel beside the text, so a
        // caller need not parse the message.
        throw Refusal{ProfileInputError{
            code, std::move(where), name + ": " + std::string(place) + ": " + std::string(what)}};
    }

    // For faults that belong to a key: the key becomes both the recorded location and the place in
    // the message. Faults of the file as a whole or of its syntax use the other overload, since
    // they have no key.
    [[noreturn]] void Fail(ProfileErrorCode code, std::string_view key,
                           std::string_view what) const {
        text::InputLocation where;
        where.key = std::string(key);
        // The key view still points at the caller's text and not into where.key, so it stays valid
        // after where is moved.
        Fail(code, std::move(where), key, what);
    }
};

// Nothing is escaped: a quote or backslash in the text appears in the message as it stands.
std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The phrases are written to follow "found". A value of 640.0 for an integer key gives "expected
// an integer, found a number".
std::string TypeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
            return "a table";
        // TOML's date, time and date-time types all end here.
        default:
            return "a date or time";
    }
}

// No conversion takes place: a bare 5 or true is refused where a string is expected, so a version
// must be quoted in the profile.
std::string GetString(const Checker& ck, const std::string& key, const toml::node& node) {
    if (!node.is_string())
        ck.Fail(ProfileErrorCode::WrongType, key, "expected a string, found " + TypeName(node));
    return std::string(node.as_string()->get());
}

bool GetBool(const Checker& ck, const std::string& key, const toml::node& node) {
    if (!node.is_boolean())
        ck.Fail(ProfileErrorCode::WrongType, key,
                "expected true or false, found " + TypeName(node));
    return node.as_boolean()->get();
}

// Both bounds are inclusive. Callers narrow the result with static_cast and rely on this check to
// make that lossless: a video_mode of 256 is refused here, where the cast to uint8_t alone would
// turn it into 0.
int64_t GetInteger(const Checker& ck, const std::string& key, const toml::node& node,
                   int64_t lowest, int64_t highest) {
    if (!node.is_integer())
        ck.Fail(ProfileErrorCode::WrongType, key, "expected an integer, found " + TypeName(node));
    const int64_t value = node.as_integer()->get();
    if (value < lowest || value > highest) {
        ck.Fail(ProfileErrorCode::OutOfRange, key,
                "value " + std::to_string(value) + " is outside " + std::to_string(lowest) +
                    " to " + std::to_string(highest));
    }
    return value;
}

// The reference points into the parsed document, so it is valid only while ReadProfile's root
// table lives. Anything kept in the profile has to be copied out.
const toml::table& GetTable(const Checker& ck, const std::string& key, const toml::node& node) {
    if (!node.is_table())
        ck.Fail(ProfileErrorCode::WrongType, key, "expected a table, found " + TypeName(node));
    return *node.as_table();
}

const toml::array& GetArray(const Checker& ck, const std::string& key, const toml::node& node) {
    if (!node.is_array())
        ck.Fail(ProfileErrorCode::WrongType, key, "expected an array, found " + TypeName(node));
    return *node.as_array();
}

// "6.22" -> 6, 22; "3.1" -> 3, 10 (DOS reports version 3.1 as minor 10).
std::optional<DosVersion> ParseVersion(std::string_view text) {
    const size_t dot = text.find('.');
    // The position of the dot is the length of the major part, so this admits one or two digits
    // before it. A second dot is caught later, because it lands in the minor part and fails the
    // digit test.
    if (dot == std::string_view::npos || dot == 0 || dot > 2) return std::nullopt;
    const std::string_view major = text.substr(0, dot);
    const std::string_view minor = text.substr(dot + 1);
    if (minor.empty() || minor.size() > 2) return std::nullopt;
    // Admitting only ASCII digits rejects signs and spaces that std::stoi would take, as in
    // "+3.0". With at most two digits left, stoi can neither throw nor exceed what a uint8_t
    // holds.
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(major) || !digits(minor)) return std::nullopt;
    DosVersion v;
    v.major = static_cast<uint8_t>(std::stoi(std::string(major)));
    // Only a single minor digit is scaled: "3.1" and "3.10" both give 10, while "3.01" gives 1.
    v.minor = static_cast<uint8_t>(std::stoi(std::string(minor)) * (minor.size() == 1 ? 10 : 1));
    return v;
}

// Case does not matter here, so "1.44m" works. The 2.88M format has no class of its own and shares
// OtherDiskette, which DisketteCapacityBytes maps back to the 2.88M size.
std::optional<DiskClass> ParseCapacity(std::string_view text) {
    const std::string up = UpperCase(text);
    if (up == "360K") return DiskClass::Diskette360K;
    if (up == "720K") return DiskClass::Diskette720K;
    if (up == "1.2M") return DiskClass::Diskette1200K;
    if (up == "1.44M") return DiskClass::Diskette1440K;
    if (up == "2.88M") return DiskClass::OtherDiskette;
    return std::nullopt;
}

// Operation words must be in lower case. ReadFault lists them again in its refusal text, so the
// two have to be kept in step.
std::optional<FaultOp> ParseOp(std::string_view text) {
    if (text == "read") return FaultOp::Read;
    if (text == "write") return FaultOp::Write;
    if (text == "open") return FaultOp::Open;
    if (text == "create") return FaultOp::Create;
    if (text == "search") return FaultOp::Search;
    if (text == "findnext") return FaultOp::FindNext;
    if (text == "mkdir") return FaultOp::MakeDirectory;
    if (text == "chdir") return FaultOp::ChangeDirectory;
    if (text == "getdir") return FaultOp::GetDirectory;
    if (text == "seek") return FaultOp::Seek;
    if (text == "close") return FaultOp::Close;
    if (text == "erase") return FaultOp::Erase;
    if (text == "rename") return FaultOp::Rename;
    if (text == "rmdir") return FaultOp::RemoveDirectory;
    if (text == "setattr") return FaultOp::SetAttributes;
    if (text == "setdate") return FaultOp::SetDateTime;
    return std::nullopt;
}

// Turns a misspelt key into an error where it would otherwise be ignored. Only this one table is
// checked; each nested table is checked by its own reader. The prefix already ends in a dot, or is
// empty for the top level, so it joins directly to the key.
void CheckKeys(const Checker& ck, const std::string& prefix, const toml::table& table,
               std::initializer_list<std::string_view> allowed) {
    for (auto&& [key, node] : table) {
        (void)node;
        if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
            ck.Fail(ProfileErrorCode::UnknownKey, prefix + std::string(key.str()), "unknown key");
        }
    }
}

// A medium's folder, or its disk image when the path names a regular file.
MediumProfile MediumAt(const Checker& ck, const std::string& key, const fs::path& base,
                       const std::string& text) {
    // Without this check an empty name would resolve to the profile's own folder, because joining
    // an empty path to base still names base.
    if (text.empty()) ck.Fail(ProfileErrorCode::BadForm, key, "empty folder name");
    // Relative names start from the folder that holds the profile, so a profile and its disk
    // folders can be moved together and work from any current directory.
    const fs::path place = fs::path(text).is_absolute() ? fs::path(text) : base / text;
    std::error_code ec;
    MediumProfile m;
    if (fs::is_directory(place, ec)) {
        // Canonical paths are absolute with symbolic links resolved, so the stored medium no
        // longer depends on the current directory. On return exactly one of folder and image is
        // set, and later code tells the two cases apart by which one is empty.
        m.folder = fs::canonical(place, ec);
    } else if (fs::is_regular_file(place, ec)) {
        m.image = fs::canonical(place, ec);
    }
    // Something that is neither a directory nor a regular file, such as a device, leaves both
    // paths empty and is refused here as well, as is a path that canonical could not resolve.
    if ((m.folder.empty() && m.image.empty()) || ec) {
        ck.Fail(ProfileErrorCode::NoFolder, key,
                "folder or image " + Quoted(place.string()) + " does not exist");
    }
    return m;
}

// free_bytes, total_bytes, write_protected: one value for every medium, or one per medium.
template <typename T, typename Get>
std::vector<T> PerMedium(const Checker& ck, const std::string& key, const toml::node& node,
                         size_t media, Get get) {
    // The result has exactly media entries, which lets callers index it by medium without a check.
    // For three media, 1000 becomes {1000, 1000, 1000}, while [1000, 2000] is refused as "2
    // entries for 3 media".
    std::vector<T> values;
    if (node.is_array()) {
        const toml::array& arr = *node.as_array();
        if (arr.size() != media) {
            ck.Fail(
                ProfileErrorCode::Conflict, key,
                std::to_string(arr.size()) + " entries for " + std::to_string(media) + " media");
        }
        for (size_t i = 0; i < arr.size(); ++i) {
            // Positions in messages count from 1, in step with the numbers used by the inserted
            // and medium keys.
            values.push_back(get(key + "[" + std::to_string(i + 1) + "]", *arr.get(i)));
        }
    } else {
        values.assign(media, get(key, node));
    }
    return values;
}

// Reads one drive table; prefix is its full key, such as "drives.A". The kind and the media come
// first because most later checks depend on whether the drive is removable and on how many media
// it has. Keys that are absent leave DriveProfile's own defaults in place.
DriveProfile ReadDrive(const Checker& ck, const std::string& prefix, const toml::table& table,
                       const fs::path& base) {
    CheckKeys(ck, prefix + ".", table,
              {"kind", "path", "media", "inserted", "label", "labels", "free_bytes", "total_bytes",
               "write_protected", "door_open", "cluster_bytes", "capacity"});
    DriveProfile drive;
    const toml::node* kind = table.get("kind");
    if (kind == nullptr) ck.Fail(ProfileErrorCode::Missing, prefix + ".kind", "missing");
    const std::string kind_text = GetString(ck, prefix + ".kind", *kind);
    const auto parsed_kind = DriveKindNamed(kind_text);
    if (!parsed_kind)
        ck.Fail(ProfileErrorCode::UnknownName, prefix + ".kind",
                "unknown drive kind " + Quoted(kind_text));
    drive.kind = *parsed_kind;

    const toml::node* path = table.get("path");
    const toml::node* media = table.get("media");
    // The two null tests are equal when both keys are present and when neither is, so one
    // comparison refuses both cases. Past this point exactly one of the pointers is non-null.
    if ((path == nullptr) == (media == nullptr)) {
        ck.Fail(ProfileErrorCode::Conflict, prefix, "give either path or media");
    }
    if (path != nullptr) {
        drive.media.push_back(
            MediumAt(ck, prefix + ".path", base, GetString(ck, prefix + ".path", *path)));
    } else {
        const toml::array& arr = GetArray(ck, prefix + ".media", *media);
        if (arr.empty()) ck.Fail(ProfileErrorCode::Conflict, prefix + ".media", "no media given");
        for (size_t i = 0; i < arr.size(); ++i) {
            const std::string key = prefix + ".media[" + std::to_string(i + 1) + "]";
            drive.media.push_back(MediumAt(ck, key, base, GetString(ck, key, *arr.get(i))));
        }
    }
    const bool removable = IsRemovableKind(drive.kind);
    // The decision comes from IsRemovableKind, but the message names the kinds by hand, so a
    // change to that helper needs a look here too.
    if (drive.media.size() > 1 && !removable) {
        ck.Fail(ProfileErrorCode::Conflict, prefix + ".media",
                "only floppy, removable and bernoulli drives hold several media");
    }
    // At least 1 from here on: path adds one medium and an empty media array has been refused.
    const size_t count = drive.media.size();

    if (const toml::node* n = table.get("inserted")) {
        // Media are numbered from 1. Zero is accepted for removable kinds only; any other kind has
        // a single medium at this point, so 1 is the only value it can give.
        drive.inserted = static_cast<int>(GetInteger(
            ck, prefix + ".inserted", *n, removable ? 0 : 1, static_cast<int64_t>(count)));
    }
    const toml::node* label = table.get("label");
    const toml::node* labels = table.get("labels");
    if (label != nullptr && labels != nullptr)
        ck.Fail(ProfileErrorCode::Conflict, prefix, "give either label or labels");
    // The length is tested on the upper-cased text and counts bytes. An empty label passes, which
    // the image check below depends on.
    auto check_label = [&](const std::string& key, const toml::node& node) {
        std::string text = UpperCase(GetString(ck, key, node));
        if (text.size() > kMaxLabelChars)
            ck.Fail(ProfileErrorCode::OutOfRange, key, "a volume label has at most 11 characters");
        return text;
    };
    if (label != nullptr) {
        // A single label for several media would leave it open which one is meant, so the array
        // form is required even if all the labels are the same.
        if (count != 1)
            ck.Fail(ProfileErrorCode::Conflict, prefix + ".label", "use labels, one per medium");
        drive.media[0].label = check_label(prefix + ".label", *label);
    }
    if (labels != nullptr) {
        const toml::array& arr = GetArray(ck, prefix + ".labels", *labels);
        if (arr.size() != count) {
            ck.Fail(ProfileErrorCode::Conflict, prefix + ".labels",
                    std::to_string(arr.size()) + " labels for " + std::to_string(count) + " media");
        }
        for (size_t i = 0; i < count; ++i) {
            drive.media[i].label =
                check_label(prefix + ".labels[" + std::to_string(i + 1) + "]", *arr.get(i));
        }
    }
    // An image carries its own label and space figures.
    for (size_t i = 0; i < count; ++i) {
        // This runs after the labels are stored so that it can judge each medium separately. With
        // media of one folder and one image, labels = ["DISK1", ""] is accepted, since the empty
        // entry only keeps the image's place in the list.
        if (drive.media[i].image.empty()) continue;
        if (!drive.media[i].label.empty())
            ck.Fail(ProfileErrorCode::Conflict, prefix + (label != nullptr ? ".label" : ".labels"),
                    "an image has its own volume label; give \"\" for it");
        // The mere presence of the key is refused, whatever its value. One image is enough to bar
        // these keys for the entire drive, even when its other media are folders.
        for (const char* key : {"free_bytes", "total_bytes"}) {
            if (table.get(key) != nullptr)
                ck.Fail(ProfileErrorCode::Conflict, prefix + "." + key,
                        "an image's space figures are read from the image");
        }
    }
    // The upper bound is the largest uint32_t, 4294967295, so the cast loses nothing.
    auto get_bytes = [&](const std::string& key, const toml::node& node) {
        return static_cast<uint32_t>(GetInteger(ck, key, node, 0, 0xFFFFFFFFLL));
    };
    if (const toml::node* n = table.get("free_bytes")) {
        const auto v = PerMedium<uint32_t>(ck, prefix + ".free_bytes", *n, count, get_bytes);
        for (size_t i = 0; i < count; ++i) drive.media[i].free_bytes = v[i];
    }
    if (const toml::node* n = table.get("total_bytes")) {
        const auto v = PerMedium<uint32_t>(ck, prefix + ".total_bytes", *n, count, get_bytes);
        for (size_t i = 0; i < count; ++i) drive.media[i].total_bytes = v[i];
    }
    if (const toml::node* n = table.get("write_protected")) {
        const auto v = PerMedium<bool>(
            ck, prefix + ".write_protected", *n, count,
            [&](const std::string& k, const toml::node& node) { return GetBool(ck, k, node); });
        for (size_t i = 0; i < count; ++i) drive.media[i].write_protected = v[i];
    }
    if (const toml::node* n = table.get("door_open")) {
        drive.door_open = GetBool(ck, prefix + ".door_open", *n);
        // Only true is refused: door_open = false is accepted for a drive of any kind.
        if (drive.door_open && !removable)
            ck.Fail(ProfileErrorCode::Conflict, prefix + ".door_open", "the drive has no door");
    }
    if (const toml::node* n = table.get("cluster_bytes")) {
        const auto v = static_cast<uint32_t>(
            GetInteger(ck, prefix + ".cluster_bytes", *n, kMinClusterBytes, kMaxClusterBytes));
        // v & (v - 1) clears the lowest set bit, leaving zero only for a power of two: 4096 & 4095
        // is 0, but 3072 & 3071 is 2048.
        if ((v & (v - 1)) != 0)
            ck.Fail(ProfileErrorCode::BadForm, prefix + ".cluster_bytes", "not a power of two");
        drive.cluster_bytes = v;
    }
    if (const toml::node* n = table.get("capacity")) {
        const std::string text = GetString(ck, prefix + ".capacity", *n);
        const auto cls = ParseCapacity(text);
        if (!cls) {
            ck.Fail(ProfileErrorCode::UnknownName, prefix + ".capacity",
                    "unknown capacity " + Quoted(text) + " (360K, 720K, 1.2M, 1.44M or 2.88M)");
        }
        // The two kinds are named here instead of using removable, so a bernoulli drive is refused
        // whatever IsRemovableKind says of it.
        if (drive.kind != DriveKind::Floppy && drive.kind != DriveKind::Removable) {
            ck.Fail(ProfileErrorCode::Conflict, prefix + ".capacity",
                    "only floppy and removable drives hold diskettes");
        }
        drive.disk_class = cls;
    }
    return drive;
}

// Reads one entry of the faults array against the drives already in profile. ReadProfile therefore
// has to fill the drives first; otherwise each fault would be refused for naming a drive that is
// not there.
FaultProfile ReadFault(const Checker& ck, const std::string& prefix, const toml::table& table,
                       const MachineProfile& profile) {
    CheckKeys(
        ck, prefix + ".", table,
        {"drive", "op", "critical", "dos_error", "times", "after_bytes", "after_calls", "medium"});
    FaultProfile fault;
    const toml::node* drive = table.get("drive");
    if (drive == nullptr) ck.Fail(ProfileErrorCode::Missing, prefix + ".drive", "missing");
    const std::string letter = UpperCase(GetString(ck, prefix + ".drive", *drive));
    // Besides refusing bad names, this keeps the index below within 0 to 25: 'C' - 'A' is 2.
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
        ck.Fail(ProfileErrorCode::BadForm, prefix + ".drive",
                "expected a drive letter, found " + Quoted(letter));
    }
    fault.drive = letter[0];
    // A reference to the optional slot. It is tested at once and used again at the end, where the
    // number of media bounds the medium key.
    const auto& mapped = profile.drives[static_cast<size_t>(letter[0] - 'A')];
    if (!mapped)
        ck.Fail(ProfileErrorCode::Conflict, prefix + ".drive",
                "drive " + letter + " is not in the profile");

    const toml::node* op = table.get("op");
    if (op == nullptr) ck.Fail(ProfileErrorCode::Missing, prefix + ".op", "missing");
    const std::string op_text = GetString(ck, prefix + ".op", *op);
    const auto parsed_op = ParseOp(op_text);
    if (!parsed_op) {
        ck.Fail(ProfileErrorCode::UnknownName, prefix + ".op",
                "unknown operation " + Quoted(op_text) +
                    " (read, write, open, create, search, findnext, mkdir, chdir, getdir, "
                    "seek, close, erase, rename, rmdir, setattr or setdate)");
    }
    fault.op = *parsed_op;

    const toml::node* critical = table.get("critical");
    const toml::node* dos_error = table.get("dos_error");
    // As with path and media, equal null tests mean both keys or neither. A fault has exactly one
    // outcome.
    if ((critical == nullptr) == (dos_error == nullptr)) {
        ck.Fail(ProfileErrorCode::Conflict, prefix, "give either critical or dos_error");
    }
    // The lower bounds differ on purpose. Critical error code 0 is a real one in DOS,
    // write-protected disk, whereas DOS error 0 means success and could not report a failure.
    if (critical != nullptr) {
        fault.critical =
            static_cast<uint8_t>(GetInteger(ck, prefix + ".critical", *critical, 0, 255));
    } else {
        fault.dos_error =
            static_cast<uint8_t>(GetInteger(ck, prefix + ".dos_error", *dos_error, 1, 255));
    }
    if (const toml::node* n = table.get("times")) {
        fault.times = static_cast<uint32_t>(GetInteger(ck, prefix + ".times", *n, 1, 0xFFFFFFFFLL));
    }
    if (const toml::node* n = table.get("after_bytes")) {
        // Only these two operations move data, so a byte threshold has no meaning for the others.
        // The after_calls key has no such limit and goes with any operation.
        if (fault.op != FaultOp::Read && fault.op != FaultOp::Write) {
            ck.Fail(ProfileErrorCode::Conflict, prefix + ".after_bytes",
                    "only read and write faults count bytes");
        }
        // TOML integers are signed 64-bit, so INT64_MAX is the highest value a profile can
        // express.
        fault.after_bytes =
            static_cast<uint64_t>(GetInteger(ck, prefix + ".after_bytes", *n, 0, INT64_MAX));
    }
    if (const toml::node* n = table.get("after_calls")) {
        fault.after_calls =
            static_cast<uint32_t>(GetInteger(ck, prefix + ".after_calls", *n, 0, 0xFFFFFFFFLL));
    }
    if (const toml::node* n = table.get("medium")) {
        // Numbered from 1 like the inserted key, up to the number of media in the fault's own
        // drive. For a drive with one medium only 1 is valid.
        fault.medium = static_cast<int>(
            GetInteger(ck, prefix + ".medium", *n, 1, static_cast<int64_t>(mapped->media.size())));
    }
    return fault;
}

// Walks the top-level keys and sets the facts it knows; absent ones keep the values f came with.
// Keys such as drives or faults match no branch and are left to ReadProfile. CheckKeys has already
// refused unknown names, so a new fact needs both a branch here and an entry in that list.
void ReadFacts(const Checker& ck, const toml::table& root, MachineFacts& f) {
    // Remembers whether the key appeared, because the value alone cannot show it: an explicit 0
    // must stay 0 and not be replaced by the default below.
    bool extended_free_given = false;
    for (auto&& [k, node] : root) {
        const std::string key(k.str());
        if (key == "dos_version") {
            const std::string text = GetString(ck, key, node);
            const auto v = ParseVersion(text);
            if (!v)
                ck.Fail(ProfileErrorCode::BadForm, key,
                        "expected \"major.minor\", found " + Quoted(text));
            f.dos_version = *v;
        } else if (key == "processor") {
            f.processor = GetString(ck, key, node);
            if (std::find(std::begin(kProcessors), std::end(kProcessors), f.processor) ==
                std::end(kProcessors)) {
                ck.Fail(
                    ProfileErrorCode::UnknownName, key,
                    "unknown processor " + Quoted(f.processor) + " (808X, 8018X, 80286 or 80386)");
            }
        } else if (key == "coprocessor") {
            f.coprocessor = GetBool(ck, key, node);
        } else if (key == "video") {
            f.video = GetString(ck, key, node);
            if (std::find(std::begin(kVideoAdapters), std::end(kVideoAdapters), f.video) ==
                std::end(kVideoAdapters)) {
                ck.Fail(ProfileErrorCode::UnknownName, key,
                        "unknown video adapter " + Quoted(f.video));
            }
        } else if (key == "video_mode") {
            f.video_mode = static_cast<uint8_t>(GetInteger(ck, key, node, 0, 255));
        } else if (key == "monochrome_display") {
            f.monochrome_display = GetBool(ck, key, node);
        } else if (key == "conventional_kb") {
            f.conventional_kb = static_cast<uint16_t>(GetInteger(ck, key, node, 0, 1024));
        } else if (key == "free_memory_bytes") {
            f.free_memory_bytes = static_cast<uint32_t>(GetInteger(ck, key, node, 0, 0xFFFFFFFFLL));
        } else if (key == "extended_kb") {
            // 4194304 KB is 4 GiB, the whole of a 32-bit address space.
            f.extended_kb = static_cast<uint32_t>(GetInteger(ck, key, node, 0, 4194304));
        } else if (key == "extended_free_kb") {
            f.extended_free_kb = static_cast<uint32_t>(GetInteger(ck, key, node, 0, 4194304));
            extended_free_given = true;
        } else if (key == "ems_version") {
            f.ems_version = GetString(ck, key, node);
            const auto v = ParseVersion(f.ems_version);
            // The empty string is let through before the parsed value is looked at, since
            // ParseVersion gives nothing for it. Otherwise the form is one digit, a dot and one
            // digit: "3.2" parses to minor 20 and passes, "3.25" fails on minor 25, and "4.10" has
            // minor 10 but fails on its length.
            if (!f.ems_version.empty() &&
                (!v || v->major > 9 || v->minor % 10 != 0 || f.ems_version.size() != 3)) {
                ck.Fail(
                    ProfileErrorCode::BadForm, key,
                    "expected \"\" or a version such as \"4.0\", found " + Quoted(f.ems_version));
            }
        } else if (key == "ems_pages") {
            f.ems_pages = static_cast<uint16_t>(GetInteger(ck, key, node, 0, 65535));
        } else if (key == "ansi") {
            f.ansi = GetBool(ck, key, node);
        } else if (key == "novell") {
            f.novell = GetBool(ck, key, node);
        } else if (key == "microchannel") {
            f.microchannel = GetBool(ck, key, node);
        } else if (key == "enhanced_keyboard") {
            f.enhanced_keyboard = GetBool(ck, key, node);
        } else if (key == "free_environment_bytes") {
            f.free_environment_bytes = static_cast<uint16_t>(GetInteger(ck, key, node, 0, 32768));
        }
    }
    // Done after the loop so that the order in which the two keys are visited does not matter. A
    // profile giving only extended_kb = 4096 ends with 4096 KB free as well.
    if (!extended_free_given) f.extended_free_kb = f.extended_kb;
    // If the profile gives only the free figure, it is compared with the extended_kb that
    // MachineFacts starts with.
    if (f.extended_free_kb > f.extended_kb) {
        ck.Fail(ProfileErrorCode::Conflict, "extended_free_kb", "more than extended_kb");
    }
}

// Puts COMSPEC at the front unless the profile set its own, so it has to run after the environment
// is read. The exact comparison is enough because ReadProfile stores names in upper case.
void AddDefaultComspec(MachineProfile& profile) {
    const bool has = std::any_of(profile.environment.begin(), profile.environment.end(),
                                 [](const auto& e) { return e.first == "COMSPEC"; });
    if (!has)
        profile.environment.insert(profile.environment.begin(), {"COMSPEC", "C:\\COMMAND.COM"});
}

}  // namespace

// Gives the space a diskette class offers for files, or 0 for a class that is not a diskette, so a
// caller can tell the two apart.
uint32_t DisketteCapacityBytes(DiskClass disk_class) {
    switch (disk_class) {
        case DiskClass::Diskette360K:
            return k360KBytes;
        case DiskClass::Diskette720K:
            return k720KBytes;
        case DiskClass::Diskette1200K:
            return k1200KBytes;
        case DiskClass::Diskette1440K:
            return k1440KBytes;
        case DiskClass::OtherDiskette:
            return k2880KBytes;
        default:
            return 0;
    }
}

namespace {

// Parses the file and fills a profile section by section. The order matters in one respect: faults
// and current_directory look up the drives table, so drives must be read before them.
MachineProfile ReadProfile(const Checker& ck, const fs::path& path) {
    // Only a regular file is read: a folder would read as empty and a FIFO would never end.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted and judged by its
    // target.
    if (::stat(path.c_str(), &info) != 0) {
        ck.Fail(ProfileErrorCode::Syntax, text::InputLocation{}, "file",
                std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (!S_ISREG(info.st_mode)) {
        ck.Fail(ProfileErrorCode::Syntax, text::InputLocation{}, "file", "not a regular file");
    }
    // Owns the whole parsed document. The node pointers and table references used below point into
    // it, so it must outlive all of them.
    toml::table root;
    try {
        root = toml::parse_file(path.string());
    } catch (const toml::parse_error& e) {
        // toml++ reports syntax errors, and a file it cannot open, only by throwing.
        const toml::source_position& begin = e.source().begin;
        text::InputLocation where;
        where.line = begin.line;
        where.column = begin.column;
        ck.Fail(ProfileErrorCode::Syntax, std::move(where),
                "line " + std::to_string(begin.line) + " column " + std::to_string(begin.column),
                e.description());
    }
    MachineProfile profile;
    std::error_code ec;
    // The path is made absolute before its parent is taken. For a bare "pc.toml" the parent would
    // otherwise be empty; this way base is the folder that relative media paths start from.
    profile.source = fs::absolute(path, ec);
    const fs::path base = profile.source.parent_path();

    CheckKeys(ck, "", root,
              {"dos_version",
               "processor",
               "coprocessor",
               "video",
               "video_mode",
               "monochrome_display",
               "conventional_kb",
               "free_memory_bytes",
               "extended_kb",
               "extended_free_kb",
               "ems_version",
               "ems_pages",
               "ansi",
               "novell",
               "microchannel",
               "enhanced_keyboard",
               "free_environment_bytes",
               "current_directory",
               "environment",
               "drives",
               "faults",
               "programs",
               "auto_media"});
    ReadFacts(ck, root, profile.facts);

    if (const toml::node* n = root.get("environment")) {
        const toml::table& env = GetTable(ck, "environment", *n);
        // TOML keys are case-sensitive, so Path and PATH can legally stand side by side in the
        // file. Both become PATH here, and the set catches the clash.
        std::set<std::string> seen;
        for (auto&& [k, v] : env) {
            const std::string name = UpperCase(k.str());
            const std::string key = "environment." + std::string(k.str());
            // An equals sign ends the name in a DOS environment entry, so a name containing one
            // could not be told from its value.
            if (name.empty() || name.find('=') != std::string::npos)
                ck.Fail(ProfileErrorCode::BadForm, key, "invalid name");
            if (!seen.insert(name).second) ck.Fail(ProfileErrorCode::Conflict, key, "given twice");
            profile.environment.emplace_back(name, GetString(ck, key, v));
        }
    }
    AddDefaultComspec(profile);

    if (const toml::node* n = root.get("drives")) {
        const toml::table& drives = GetTable(ck, "drives", *n);
        for (auto&& [k, v] : drives) {
            const std::string letter = UpperCase(k.str());
            const std::string key = "drives." + std::string(k.str());
            if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
                ck.Fail(ProfileErrorCode::BadForm, key, "expected a drive letter A to Z");
            }
            // Lower-case letters share a slot with upper-case ones, so a profile with both
            // drives.c and drives.C is refused as giving the drive twice.
            auto& slot = profile.drives[static_cast<size_t>(letter[0] - 'A')];
            if (slot) ck.Fail(ProfileErrorCode::Conflict, key, "drive given twice");
            slot = ReadDrive(ck, key, GetTable(ck, key, v), base);
        }
    }
    if (const toml::node* n = root.get("faults")) {
        const toml::array& faults = GetArray(ck, "faults", *n);
        for (size_t i = 0; i < faults.size(); ++i) {
            const std::string key = "faults[" + std::to_string(i + 1) + "]";
            profile.faults.push_back(
                ReadFault(ck, key, GetTable(ck, key, *faults.get(i)), profile));
        }
    }
    if (const toml::node* n = root.get("current_directory")) {
        profile.current_directory = GetString(ck, "current_directory", *n);
        // The path is kept as written, with its own case and slashes; only the copy of its drive
        // letter is folded. Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43).
        const std::string& cd = profile.current_directory;
        // ASCII letters only: the C library's classification follows the locale, and a
        // letter outside A to Z would index past the drive table.
        const char drive = static_cast<char>(cd.empty() ? 0 : cd[0] & ~0x20);
        // The length is tested first, so the second and third characters are read only when they
        // exist. "C:\" is the shortest path accepted; "C:GAMES" is refused because it is relative
        // to the drive's current directory.
        if (cd.size() < 3 || cd[1] != ':' || (cd[2] != '\\' && cd[2] != '/') || drive < 'A' ||
            drive > 'Z') {
            ck.Fail(ProfileErrorCode::BadForm, "current_directory",
                    "expected a full DOS path such as 'C:\\SOMEWHERE'");
        }
        if (!profile.drives[static_cast<size_t>(drive - 'A')]) {
            ck.Fail(ProfileErrorCode::Conflict, "current_directory",
                    "drive " + cd.substr(0, 1) + " is not in the profile");
        }
    }
    if (const toml::node* n = root.get("auto_media"))
        profile.auto_media = GetBool(ck, "auto_media", *n);
    if (const toml::node* n = root.get("programs")) {
        const toml::table& programs = GetTable(ck, "programs", *n);
        for (auto&& [k, v] : programs) {
            const std::string key = "programs." + std::string(k.str());
            std::string command = GetString(ck, key, v);
            // An empty command is refused, while in the environment table an empty value is
            // accepted.
            if (command.empty()) ck.Fail(ProfileErrorCode::BadForm, key, "empty command");
            profile.programs.emplace_back(UpperCase(k.str()), std::move(command));
        }
    }
    return profile;
}

}  // namespace

// The result holds either the profile or the first error found. Only a Refusal is turned into an
// error value here; any other exception, such as one for exhausted memory, passes on to the
// caller.
ProfileResult LoadMachineProfile(const std::filesystem::path& path) {
    try {
        return ReadProfile(Checker{path.string(), path.string()}, path);
    } catch (Refusal& refusal) {
        return std::move(refusal.error);
    }
}

// KORVANEX_PREFIX wins over HOME, and a variable set to an empty string counts as not set. A HOME
// of /home/user gives /home/user/.local/share/korvanex/drive_c. The function only works out the
// path and creates nothing.
std::filesystem::path DefaultDriveCFolder() {
    if (const char* prefix = std::getenv("KORVANEX_PREFIX"); prefix != nullptr && *prefix != 0) {
        return fs::path(prefix) / "drive_c";
    }
    // Without either, no folder is guessed: the current folder may be anything.
    const char* home = std::getenv("HOME");
    // An empty path is the signal for "no folder"; BuildDefault turns it into an error that tells
    // the user which variables to set.
    if (home == nullptr || *home == 0) return {};
    return fs::path(home) / ".local" / "share" / "korvanex" / "drive_c";
}

namespace {

// Builds the machine used without a profile file: the installer's folder as diskette A: and the
// user's folder as fixed disk C:. The keys in its errors, such as drives.C.path, match those of a
// profile, so both sources report alike.
MachineProfile BuildDefault(const Checker& ck, const fs::path& installer_dir) {
    MachineProfile profile;
    const fs::path c_folder = DefaultDriveCFolder();
    if (c_folder.empty()) {
        ck.Fail(ProfileErrorCode::CannotCreate, "drives.C.path",
                "neither KORVANEX_PREFIX nor HOME is set, so drive C: has no folder; set one "
                "of them or give --machine");
    }
    std::error_code ec;
    // The starting files are made only along with the folder. In a folder that already exists
    // nothing is added, so a file the user deleted does not come back.
    if (!fs::is_directory(c_folder, ec)) {
        fs::create_directories(c_folder, ec);
        if (ec)
            ck.Fail(ProfileErrorCode::CannotCreate, "drives.C.path",
                    "cannot create " + Quoted(c_folder.string()) + ": " + ec.message());
        // A fresh drive C: carries the files a DOS boot drive has.
        // Each is made new (no link followed, nothing truncated); one already there stays.
        for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "COMMAND.COM"}) {
            // O_CREAT with O_EXCL fails when the name exists, even as a link, which is what keeps
            // present content untouched. The new files are empty.
            const int fd = ::open((c_folder / name).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // close runs only when open succeeded, so errno still holds open's own error when the
            // next line reads it.
            if (fd >= 0) ::close(fd);
            if (fd < 0 && errno != EEXIST)
                ck.Fail(ProfileErrorCode::CannotCreate, "drives.C.path",
                        "cannot create " + Quoted((c_folder / name).string()));
        }
    }
    DriveProfile a;
    a.kind = DriveKind::Floppy;
    MediumProfile disk;
    // An absolute path with links resolved keeps drive A: pointing at the same folder if the
    // process later changes directory.
    disk.folder = fs::canonical(installer_dir, ec);
    if (ec)
        ck.Fail(ProfileErrorCode::NoFolder, "drives.A.path",
                "folder " + Quoted(installer_dir.string()) + " does not exist");
    a.media.push_back(disk);
    // Slots are indexed by letter minus 'A', so 0 is A: and 2 is C:. Slot 1 stays empty and the
    // machine has no B:.
    profile.drives[0] = a;

    DriveProfile c;
    c.kind = DriveKind::Fixed;
    MediumProfile fixed;
    // Resolved only now, because canonical needs the folder to exist and it may have just been
    // created above.
    fixed.folder = fs::canonical(c_folder, ec);
    if (ec) {
        ck.Fail(ProfileErrorCode::NoFolder, "drives.C.path",
                "folder " + Quoted(c_folder.string()) + " does not exist");
    }
    c.media.push_back(fixed);
    profile.drives[2] = c;
    AddDefaultComspec(profile);
    return profile;
}

}  // namespace

// No file is involved, so the location's file is empty and messages open with "default machine".
// As in LoadMachineProfile, a refusal becomes the returned error.
ProfileResult DefaultMachineProfile(const std::filesystem::path& installer_dir) {
    try {
        return BuildDefault(Checker{"", "default machine"}, installer_dir);
    } catch (Refusal& refusal) {
        return std::move(refusal.error);
    }
}

// Kinds are matched in lower case only, unlike drive letters and capacities. An unknown word gives
// nothing and it is left to the caller to report it, as ReadDrive does with the key.
std::optional<DriveKind> DriveKindNamed(std::string_view text) {
    if (text == "floppy") return DriveKind::Floppy;
    if (text == "removable") return DriveKind::Removable;
    if (text == "fixed") return DriveKind::Fixed;
    if (text == "network") return DriveKind::Network;
    if (text == "ram") return DriveKind::Ram;
    if (text == "bernoulli") return DriveKind::Bernoulli;
    return std::nullopt;
}

}  // namespace kvx::vpc
