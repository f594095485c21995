// Reading DOSBox configurations and --drive options into machine profiles. Each reader's
// checks go through one helper that names the input and the line or option; the first
// failed check is the error.

#include "platform/vpc/dosbox_conf.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/vpc/machine.h"
#include "text/ascii.h"

namespace kvx::vpc {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxLabelChars = 11;
constexpr uint64_t kMaxDisketteImageBytes = 2'949'120;  // a 2.88M diskette, 5760 sectors
constexpr uint64_t kMaxReportedBytes = 0xFFFFFFFF;
constexpr uint32_t kMinClusterBytes = 512;
constexpr uint32_t kMaxClusterBytes = 65536;
constexpr uint64_t kKilobyte = 1024;
constexpr uint64_t kMegabyte = 1024 * 1024;

struct Refusal {
    ProfileInputError error;
};

// Names the input ("dosbox.conf: line 12" or "--drive A=x.img") in every message.
struct Failer {
    std::string file;
    std::string place;
    uint32_t line = 0;
    std::string key;

    [[noreturn]] void Fail(ProfileErrorCode code, const std::string& what) const {
        text::InputLocation where;
        where.file = file;
        where.line = line;
        where.key = key;
        throw Refusal{ProfileInputError{code, std::move(where), place + ": " + what}};
    }
};

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A folder or an image, as an absolute path that exists.
struct Medium {
    fs::path path;
    bool image = false;
    uint64_t bytes = 0;
};

Medium ResolveMedium(const Failer& f, const std::string& text, const fs::path& base) {
    if (text.empty()) f.Fail(ProfileErrorCode::BadForm, "empty folder or image name");
    fs::path p(text);
    if (text == "~" || text.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        p = fs::path(home != nullptr ? home : "") / text.substr(text.size() > 1 ? 2 : 1);
    }
    if (!p.is_absolute()) p = base / p;
    std::error_code ec;
    Medium m;
    if (fs::is_directory(p, ec)) {
        m.path = fs::canonical(p, ec);
    } else if (fs::is_regular_file(p, ec)) {
        m.path = fs::canonical(p, ec);
        m.image = true;
        m.bytes = fs::file_size(m.path, ec);
    } else {
        f.Fail(ProfileErrorCode::NoFolder, "no folder or image " + Quoted(p.string()));
    }
    if (ec) f.Fail(ProfileErrorCode::NoFolder, "cannot read " + Quoted(p.string()));
    return m;
}

MediumProfile ToMedium(const Medium& m) {
    MediumProfile out;
    (m.image ? out.image : out.folder) = m.path;
    return out;
}

void AddDefaultComspec(MachineProfile& profile) {
    for (const auto& e : profile.environment)
        if (e.first == "COMSPEC") return;
    profile.environment.insert(profile.environment.begin(), {"COMSPEC", "C:\\COMMAND.COM"});
}

// The words of an [autoexec] line; double quotes hold spaces.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

char DriveLetterOf(const Failer& f, std::string text) {
    if (text.size() == 2 && text[1] == ':') text.pop_back();
    const char letter = text.size() == 1 ? UpperAscii(text[0]) : 0;
    if (letter < 'A' || letter > 'Z')
        f.Fail(ProfileErrorCode::BadForm, "expected a drive letter, found " + Quoted(text));
    return letter;
}

uint64_t Number(const Failer& f, const std::string& option, const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        f.Fail(ProfileErrorCode::BadForm, option + " expects a number, found " + Quoted(text));
    return std::stoull(text);
}

std::string Label(const Failer& f, const std::string& text) {
    const std::string up = UpperCase(text);
    if (up.size() > kMaxLabelChars)
        f.Fail(ProfileErrorCode::OutOfRange, "a volume label has at most 11 characters");
    return up;
}

uint32_t Bytes(const Failer& f, const std::string& option, uint64_t value) {
    if (value > kMaxReportedBytes)
        f.Fail(ProfileErrorCode::OutOfRange, option + " is more than 4 GB");
    return static_cast<uint32_t>(value);
}

// mount X folder [-t floppy|cdrom|dir] [-label NAME] [-freesize N] [-size B,S,T,F] [-ro]
DriveProfile MountLine(const Failer& f, const std::vector<std::string>& w, const fs::path& base,
                       char& letter, std::vector<std::string>& notes) {
    std::vector<std::string> plain;
    DriveProfile drive;
    drive.kind = DriveKind::Fixed;
    std::string type = "dir", label;
    std::optional<uint64_t> freesize;
    std::optional<std::string> size;
    bool read_only = false;
    for (size_t i = 1; i < w.size(); ++i) {
        const std::string opt = LowerCase(w[i]);
        auto value = [&]() -> std::string {
            if (i + 1 >= w.size()) f.Fail(ProfileErrorCode::Missing, w[i] + " needs a value");
            return w[++i];
        };
        if (opt == "-t") {
            type = LowerCase(value());
        } else if (opt == "-label") {
            label = Label(f, value());
        } else if (opt == "-freesize") {
            freesize = Number(f, "-freesize", value());
        } else if (opt == "-size") {
            size = value();
        } else if (opt == "-ro") {
            read_only = true;
        } else if (opt == "-ioctl" || opt == "-noioctl" || opt == "-aspi") {
            notes.push_back(f.place + ": " + w[i] + " has no meaning here");
        } else if (opt == "-usecd") {
            (void)value();
            notes.push_back(f.place + ": -usecd has no meaning here");
        } else if (opt == "-u") {
            f.Fail(ProfileErrorCode::UnknownName, "unmounting is not supported");
        } else if (!opt.empty() && opt[0] == '-') {
            f.Fail(ProfileErrorCode::UnknownName, "unknown mount option " + Quoted(w[i]));
        } else {
            plain.push_back(w[i]);
        }
    }
    if (plain.size() != 2) f.Fail(ProfileErrorCode::BadForm, "expected mount X folder [options]");
    letter = DriveLetterOf(f, plain[0]);
    const Medium m = ResolveMedium(f, plain[1], base);
    if (m.image)
        f.Fail(ProfileErrorCode::BadForm, Quoted(m.path.string()) + " is a file; use imgmount");
    if (type == "floppy") {
        drive.kind = DriveKind::Floppy;
    } else if (type == "cdrom") {
        drive.kind = DriveKind::Network;  // a CD-ROM extension's drive answers as remote
        read_only = true;
    } else if (type != "dir") {
        f.Fail(ProfileErrorCode::UnknownName,
               "unknown mount type " + Quoted(type) + " (floppy, cdrom or dir)");
    }
    MediumProfile medium = ToMedium(m);
    medium.label = label;
    medium.write_protected = read_only;
    if (freesize)
        medium.free_bytes = Bytes(
            f, "-freesize", *freesize * (drive.kind == DriveKind::Floppy ? kKilobyte : kMegabyte));
    if (size) {
        std::vector<std::string> parts;
        std::stringstream in(*size);
        for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
        if (parts.size() != 4)
            f.Fail(ProfileErrorCode::BadForm,
                   "-size expects bytes per sector, sectors per cluster, total and free clusters");
        const uint64_t cluster = Number(f, "-size", parts[0]) * Number(f, "-size", parts[1]);
        if (cluster < kMinClusterBytes || cluster > kMaxClusterBytes ||
            (cluster & (cluster - 1)) != 0)
            f.Fail(ProfileErrorCode::BadForm, "-size gives a cluster of " +
                                                  std::to_string(cluster) +
                                                  " bytes, not a power of two from 512 to 65536");
        drive.cluster_bytes = static_cast<uint32_t>(cluster);
        medium.total_bytes = Bytes(f, "-size", cluster * Number(f, "-size", parts[2]));
        if (!freesize)
            medium.free_bytes = Bytes(f, "-size", cluster * Number(f, "-size", parts[3]));
    }
    drive.media.push_back(medium);
    return drive;
}

// imgmount X image [image ...] [-t floppy|hdd] [-fs fat] [-size ...] [-ro]
DriveProfile ImgmountLine(const Failer& f, const std::vector<std::string>& w, const fs::path& base,
                          char& letter, std::vector<std::string>& notes) {
    std::vector<std::string> plain;
    std::string type;
    bool read_only = false;
    for (size_t i = 1; i < w.size(); ++i) {
        const std::string opt = LowerCase(w[i]);
        auto value = [&]() -> std::string {
            if (i + 1 >= w.size()) f.Fail(ProfileErrorCode::Missing, w[i] + " needs a value");
            return w[++i];
        };
        if (opt == "-t") {
            type = LowerCase(value());
        } else if (opt == "-fs") {
            const std::string fs_name = LowerCase(value());
            if (fs_name != "fat")
                f.Fail(ProfileErrorCode::UnknownName,
                       "only FAT images can be read, not -fs " + fs_name);
        } else if (opt == "-size") {
            (void)value();
            notes.push_back(f.place + ": -size is not needed: the image's boot sector is read");
        } else if (opt == "-ro") {
            read_only = true;
        } else if (opt == "-u") {
            f.Fail(ProfileErrorCode::UnknownName, "unmounting is not supported");
        } else if (!opt.empty() && opt[0] == '-') {
            f.Fail(ProfileErrorCode::UnknownName, "unknown imgmount option " + Quoted(w[i]));
        } else {
            plain.push_back(w[i]);
        }
    }
    if (plain.size() < 2)
        f.Fail(ProfileErrorCode::BadForm, "expected imgmount X image [image ...] [options]");
    letter = DriveLetterOf(f, plain[0]);
    if (type == "iso" || type == "cdrom")
        f.Fail(ProfileErrorCode::UnknownName,
               "CD images are not supported; copy the CD's files into a folder and mount it "
               "with mount " +
                   std::string(1, letter) + " FOLDER -t cdrom");
    if (!type.empty() && type != "floppy" && type != "hdd")
        f.Fail(ProfileErrorCode::UnknownName,
               "unknown imgmount type " + Quoted(type) + " (floppy or hdd)");
    DriveProfile drive;
    for (size_t i = 1; i < plain.size(); ++i) {
        const Medium m = ResolveMedium(f, plain[i], base);
        if (!m.image)
            f.Fail(ProfileErrorCode::BadForm, Quoted(m.path.string()) + " is a folder; use mount");
        if (i == 1)
            drive.kind = type == "floppy" ? DriveKind::Floppy
                         : type == "hdd"  ? DriveKind::Fixed
                                          : ImageDriveKind(letter, m.bytes);
        MediumProfile medium = ToMedium(m);
        medium.write_protected = read_only;
        drive.media.push_back(medium);
    }
    if (drive.media.size() > 1 && !IsRemovableKind(drive.kind))
        f.Fail(ProfileErrorCode::Conflict, "only a floppy drive holds several images");
    return drive;
}

DosboxMachine ReadConf(std::string_view text, const fs::path& conf_path) {
    DosboxMachine out;
    std::error_code ec;
    out.profile.source = fs::absolute(conf_path, ec);
    const fs::path base = out.profile.source.parent_path();
    const std::string name = conf_path.string();
    bool in_autoexec = false, seen_autoexec = false, mounted = false;
    uint32_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed(TrimBlanks(line));
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            in_autoexec = EqualNoCase(trimmed, "[autoexec]");
            seen_autoexec = seen_autoexec || in_autoexec;
            continue;
        }
        if (!in_autoexec) continue;
        Failer f{name, name + ": line " + std::to_string(number), number, ""};
        std::string command_line = trimmed[0] == '@' ? trimmed.substr(1) : trimmed;
        const std::vector<std::string> w = Words(command_line);
        if (w.empty()) continue;
        const std::string command = LowerCase(w[0]);
        if (command == "rem") continue;
        if (command == "mount" || command == "imgmount") {
            char letter = 0;
            DriveProfile drive = command == "mount" ? MountLine(f, w, base, letter, out.notes)
                                                    : ImgmountLine(f, w, base, letter, out.notes);
            auto& slot = out.profile.drives[static_cast<size_t>(letter - 'A')];
            if (slot)
                f.Fail(ProfileErrorCode::Conflict,
                       std::string("drive ") + letter + ": is mounted twice");
            drive.origin = f.place;
            slot = std::move(drive);
            mounted = true;
        } else if (command == "set" && command_line.find('=') != std::string::npos) {
            const std::string rest(TrimBlanks(std::string_view(command_line).substr(3)));
            const size_t eq = rest.find('=');
            const std::string var = UpperCase(TrimBlanks(rest.substr(0, eq)));
            if (var.empty()) f.Fail(ProfileErrorCode::BadForm, "set without a name");
            auto& env = out.profile.environment;
            std::erase_if(env, [&](const auto& e) { return e.first == var; });
            env.emplace_back(var, rest.substr(eq + 1));
        } else {
            out.notes.push_back(f.place + ": ignored: " + trimmed);
        }
    }
    // Said, not refused: --drive options may still give the drives.
    if (!seen_autoexec) {
        out.notes.push_back(name + ": no [autoexec] section, so no drive is mounted");
    } else if (!mounted) {
        out.notes.push_back(name + ": its [autoexec] section mounts no drive");
    }
    AddDefaultComspec(out.profile);
    return out;
}

}  // namespace

DriveKind ImageDriveKind(char letter, uint64_t image_bytes) {
    const char up = UpperAscii(letter);
    if (up == 'A' || up == 'B' || image_bytes <= kMaxDisketteImageBytes) return DriveKind::Floppy;
    return DriveKind::Fixed;
}

DosboxResult ParseDosboxConf(std::string_view text, const std::filesystem::path& conf_path) {
    try {
        return ReadConf(text, conf_path);
    } catch (Refusal& refusal) {
        return std::move(refusal.error);
    }
}

DosboxResult LoadDosboxConf(const std::filesystem::path& conf_path) {
    std::ifstream in(conf_path, std::ios::binary);
    if (!in) {
        const int reason = errno;
        text::InputLocation where;
        where.file = conf_path.string();
        return ProfileInputError{
            ProfileErrorCode::Syntax, std::move(where),
            conf_path.string() + ": cannot be read (" + std::strerror(reason) + ")"};
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    return ParseDosboxConf(buffer.str(), conf_path);
}

namespace {

MachineProfile ApplyOptions(const std::vector<std::string>& options, MachineProfile profile,
                            const fs::path& working_dir) {
    std::array<bool, kDriveCount> given{};
    for (const std::string& option : options) {
        Failer f{"--drive", "--drive " + option, 0, option};
        const size_t eq = option.find('=');
        if (eq == std::string::npos || eq + 1 == option.size())
            f.Fail(ProfileErrorCode::BadForm, "expected X=folder or X=image[,image...][:kind]");
        const char letter = DriveLetterOf(f, option.substr(0, eq));
        std::string media = option.substr(eq + 1);
        std::optional<DriveKind> kind;
        std::string other_kind;  // a word after the last ':' that names no kind
        if (const size_t colon = media.rfind(':'); colon != std::string::npos) {
            const std::string word = media.substr(colon + 1);
            if (const auto named = DriveKindNamed(word)) {
                kind = named;
                media.resize(colon);
            } else if (!word.empty() && std::all_of(word.begin(), word.end(), IsAsciiLetter)) {
                other_kind = ":" + word;
            }
        }
        const size_t index = static_cast<size_t>(letter - 'A');
        if (given[index])
            f.Fail(ProfileErrorCode::Conflict, std::string("drive ") + letter + ": given twice");
        given[index] = true;
        DriveProfile drive;
        std::stringstream in(media);
        for (std::string part; std::getline(in, part, ',');) {
            // "c:floppyy" that is no folder or image is a misspelt kind.
            if (!other_kind.empty() && part.ends_with(other_kind)) {
                std::error_code ec;
                const fs::path whole =
                    fs::path(part).is_absolute() ? fs::path(part) : working_dir / part;
                if (!fs::exists(whole, ec))
                    f.Fail(ProfileErrorCode::UnknownName,
                           "unknown drive kind " + Quoted(other_kind.substr(1)) +
                               " (floppy, removable, fixed, network, ram or bernoulli)");
            }
            const Medium m = ResolveMedium(f, part, working_dir);
            if (drive.media.empty() && !kind)
                kind = m.image                            ? ImageDriveKind(letter, m.bytes)
                       : (letter == 'A' || letter == 'B') ? DriveKind::Floppy
                                                          : DriveKind::Fixed;
            drive.media.push_back(ToMedium(m));
        }
        if (drive.media.empty()) f.Fail(ProfileErrorCode::Missing, "no folder or image given");
        drive.kind = *kind;
        drive.origin = f.place;
        if (drive.media.size() > 1 && !IsRemovableKind(drive.kind))
            f.Fail(ProfileErrorCode::Conflict,
                   "only floppy, removable and bernoulli drives hold several media");
        profile.drives[index] = std::move(drive);
    }
    return profile;
}

}  // namespace

ProfileResult DriveOptionsBase(const std::vector<std::string>& options) {
    // "C=..." and "C:=..." both give C:, as ApplyDriveOptions reads the letter.
    const bool gives_c = std::any_of(options.begin(), options.end(), [](const std::string& o) {
        const size_t eq = o.find('=');
        if (eq != 1 && !(eq == 2 && o[1] == ':')) return false;
        return o[0] == 'C' || o[0] == 'c';
    });
    MachineProfile base;
    if (!gives_c) {
        std::error_code ec;
        ProfileResult fallback = DefaultMachineProfile(fs::current_path(ec));
        if (!fallback) return fallback;
        base = std::move(fallback).value();
        base.drives[0].reset();  // the default machine's installer folder
    }
    AddDefaultComspec(base);
    return base;
}

ProfileResult ApplyDriveOptions(const std::vector<std::string>& options, MachineProfile base,
                                const std::filesystem::path& working_dir) {
    try {
        return ApplyOptions(options, std::move(base), working_dir);
    } catch (Refusal& refusal) {
        return std::move(refusal.error);
    }
}

}  // namespace kvx::vpc
