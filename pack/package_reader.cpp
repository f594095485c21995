// Reading packages and part files on the host for list, test, extract and script.
#include "pack/package_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "library/codec/member_decoder.h"
#include "library/codec/packing.h"
#include "text/ascii.h"

namespace kvx::pack {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxParts = codec::kMaxLibraryParts;
// The file extension of library part 1, with its dot.
const std::string kFirstPartExtension = "." + codec::PartExtension(1);

// Guards against bytes that merely look like a trailer: each position must fall inside the file.
// script_pos is signed, so its sign is tested before the cast. Zero passes for script_pos and
// library_pos, since ScriptOf reads a zero as "no script" and OpenLibrary reads it as "the library
// is in part files". records_end may equal the size, being compared as an end and not as a start.
bool Plausible(const codec::PackageTrailer& t, uint64_t size) {
    return t.HasMarker() && t.script_pos >= 0 && static_cast<uint64_t>(t.script_pos) < size &&
           t.library_pos < size && t.catalogue_pos < size && t.records_end <= size;
}

// False covers a position past the end, a failed or short read and a header of another kind alike,
// so callers can probe a position without knowing what lies there.
bool HeaderAt(const codec::ByteSource& file, uint64_t pos, size_t bytes, std::string_view name) {
    std::vector<uint8_t> header(bytes);
    if (pos >= file.size_bytes || !file.read_at(pos, header)) return false;
    return codec::IsBlockHeader(header, name);
}

// Fills the location fields before the catalogue is loaded, so on failure the library is left
// partly set and must not be used. MemberSpans later depends on these fields: in_package chooses
// how offsets are counted, and the trailer's catalogue_pos bounds the member data.
bool ReadCatalogueFrom(const fs::path& path, const codec::ByteSource& file,
                       const codec::PackageTrailer& t, bool in_package, OpenedLibrary& library,
                       std::string& error) {
    library.catalogue_file = path;
    library.in_package = in_package;
    library.trailer = t;
    library.catalogue_file_size = file.size_bytes;
    const codec::CatalogueLocation where{in_package, t.library_pos, t.catalogue_pos, t.records_end};
    codec::CatalogueLoad load = codec::LoadCatalogue(file, where);
    if (!load) {
        error = path.string() + ": the catalogue cannot be read: " + load.error().message;
        return false;
    }
    library.catalogue = std::move(load.value());
    return true;
}

}  // namespace

// The checks are made on the open descriptor and not on the path, so the file examined is the file
// that is read, even if the path is replaced meanwhile. O_NOFOLLOW refuses a link in the last
// component of the path only; links among its folders are still followed.
std::optional<codec::ByteSource> OpenFileSource(const fs::path& path, bool follow_links) {
    // Opened without waiting, so that a FIFO or a device cannot block; only a regular file
    // is kept, and it is then read in the ordinary blocking way.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // The descriptor belongs to the read_at closure. Copies of the ByteSource share it, and it is
    // closed when the last copy goes, so a source may be returned by value and kept by
    // KeepFilesOpen.
    auto handle = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    codec::ByteSource source;
    source.size_bytes = static_cast<uint64_t>(st.st_size);
    // Fills the whole of out or fails. pread may return fewer bytes than asked, so it is repeated
    // from where it stopped: 100 bytes wanted and 60 received leads to a second call for 40 at pos
    // + 60. An interrupted call is retried, while end of file (0) counts as failure. Since pread
    // leaves the file offset alone, sources sharing the descriptor do not disturb each other.
    source.read_at = [handle](uint64_t pos, std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(*handle, out.data() + done, out.size() - done,
                                static_cast<off_t>(pos + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    return source;
}

// A plausible trailer at the very end wins, and the scan is run only when there is none. What the
// scan finds must pass the same test, since its result is just a distance at which to read.
std::optional<codec::PackageTrailer> LocateTrailer(const codec::ByteSource& file) {
    auto at_end = codec::ReadTrailerAt(file);
    if (at_end && Plausible(*at_end, file.size_bytes)) return at_end;
    if (auto distance = codec::TrailerScan(file)) {
        auto found = codec::ReadTrailerAt(file, *distance);
        if (found && Plausible(*found, file.size_bytes)) return found;
    }
    return std::nullopt;
}

// Nothing is thrown for a folder that cannot be read: the list is then empty, or holds what was
// read before the error. The order is whatever the system gives, so callers that need a stable
// choice sort or compare paths themselves.
std::vector<fs::directory_entry> FolderEntries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    return entries;
}

// Lists the file's own folder first, then the other folders under the same parent in path order,
// which suits a diskette set copied to one folder per disk. For set/disk1/APP.001 that is
// set/disk1, then disk2 and disk3 beside it. The first entry keeps the caller's spelling; the
// siblings carry the canonical parent.
std::vector<fs::path> BesideFolders(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::vector<fs::path> folders = {folder};
    std::error_code ec;
    // A relative folder such as "." has no useful parent until it is made canonical. At the root
    // the parent is the folder itself, so there are no siblings to add.
    fs::path canonical = fs::weakly_canonical(folder, ec);
    fs::path parent = canonical.parent_path();
    if (ec || parent == canonical) return folders;
    std::vector<fs::path> siblings;
    for (const auto& item : FolderEntries(parent)) {
        std::error_code ignored;
        if (item.is_directory(ignored) && item.path() != canonical) {
            siblings.push_back(item.path());
        }
    }
    std::sort(siblings.begin(), siblings.end());
    folders.insert(folders.end(), siblings.begin(), siblings.end());
    return folders;
}

namespace {

// A folder entry that may be taken for a file looked for by name.
bool IsFileEntry(const fs::directory_entry& item) {
    std::error_code ignored;
    return item.is_regular_file(ignored);
}

// Library parts 2 and up named base: each is the first file (by path) with its name,
// without regard to case, in the first of folders that holds one, as FindCaseless finds it;
// every folder is read once, whatever the number of parts.
void FindLaterParts(const std::vector<fs::path>& folders, const std::string& base,
                    std::map<unsigned, fs::path>& parts) {
    std::unordered_map<std::string, unsigned> wanted;  // lower-case name -> part number
    // Part 1 is left out because OpenLibrary has already put it in parts, where it also counts
    // towards the kMaxParts that ends the search early.
    for (unsigned n = 2; n <= kMaxParts; ++n) {
        wanted.emplace(LowerCase(codec::PartFileName(base, n)), n);
    }
    for (const auto& folder : folders) {
        std::map<unsigned, fs::path> found;
        for (const auto& item : FolderEntries(folder)) {
            const auto it = wanted.find(LowerCase(item.path().filename().string()));
            // A part found in an earlier folder is skipped. If the first folder holds part 2 and
            // the second holds parts 2 and 3, part 2 comes from the first and part 3 from the
            // second.
            if (it == wanted.end() || parts.count(it->second) != 0 || !IsFileEntry(item)) continue;
            const auto [at, added] = found.emplace(it->second, item.path());
            // Two names differing only in case can share a folder. The smaller path is kept, so
            // SETUP.002 beats setup.002 whichever the system lists first.
            if (!added && item.path() < at->second) at->second = item.path();
        }
        parts.merge(found);
        if (parts.size() == kMaxParts) break;
    }
}

}  // namespace

// Sorting makes the answer independent of the folder's listing order: with both READ.INF and
// read.inf present, READ.INF is returned, as capitals sort first.
std::optional<fs::path> FindCaseless(const fs::path& folder, std::string_view name) {
    std::string want = LowerCase(name);
    std::vector<fs::path> found;
    for (const auto& item : FolderEntries(folder)) {
        if (IsFileEntry(item) && LowerCase(item.path().filename().string()) == want) {
            found.push_back(item.path());
        }
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end());
    return found.front();
}

// "cannot open PATH (reason)": the system's reason, or that it is no regular file.
std::string OpenFailure(const fs::path& path, int error_number) {
    return "cannot open " + path.string() + " (" +
           (error_number != 0 ? std::string(std::strerror(error_number))
                              : std::string("it is not a regular file")) +
           ")";
}

// An open whose failure keeps the system's reason.
std::optional<codec::ByteSource> OpenNamedFile(const fs::path& path, int& error_number) {
    // Cleared first because a file that opens but is not a regular one sets no errno of its own;
    // the 0 that remains makes OpenFailure say so instead of repeating a stale reason.
    errno = 0;
    auto file = OpenFileSource(path);
    error_number = file ? 0 : errno;
    return file;
}

// Three layouts are told apart by the trailer. A nonzero library_pos means the library is inside
// the named package. Otherwise a catalogue header at catalogue_pos means the named file is itself
// part 1, and failing that the file is an installer whose part 1 is looked for in its folder. The
// library is reset at the start, so nothing from an earlier open survives, a kept open_file
// included.
bool OpenLibrary(const fs::path& path, OpenedLibrary& library, std::string& error) {
    library = OpenedLibrary{};
    library.named = path;
    int open_error = 0;
    auto file = OpenNamedFile(path, open_error);
    if (!file) {
        error = OpenFailure(path, open_error);
        return false;
    }
    auto trailer = LocateTrailer(*file);
    if (!trailer) {
        error = path.string() +
                " is not a KORVANEX package: no package trailer at its end (name a package "
                "built by korvanex-pack, or the first part file of a diskette set)";
        // Parts after the first carry no trailer; say which file to name instead.
        const std::string ext = path.extension().string();
        // Matches a dot and three digits other than the first part's: APP.003 gets the hint naming
        // APP.001, while APP.EXE does not.
        if (ext.size() == 4 && ext != kFirstPartExtension &&
            std::all_of(ext.begin() + 1, ext.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            error += "; it looks like a later library part: name the first part (" +
                     codec::PartFileName(path.stem().string(), 1) + ") or the installer";
        }
        return false;
    }
    if (trailer->library_pos != 0) {
        return ReadCatalogueFrom(path, *file, *trailer, true, library, error);
    }

    fs::path part1 = path;
    if (!HeaderAt(*file, trailer->catalogue_pos, codec::kCatalogueHeaderBytes,
                  codec::kCatalogueBlockName)) {
        // An installer whose library lies beside it: the first *.001 in its folder.
        fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        std::vector<fs::path> candidates;
        for (const auto& item : FolderEntries(folder)) {
            std::string name = LowerCase(item.path().filename().string());
            std::error_code ignored;
            // The size test leaves out a file called just ".001", which has no base name.
            if (item.is_regular_file(ignored) && name.size() > kFirstPartExtension.size() &&
                name.ends_with(kFirstPartExtension)) {
                candidates.push_back(item.path());
            }
        }
        if (candidates.empty()) {
            error =
                path.string() + ": the package holds no library and no *.001 file lies beside it";
            return false;
        }
        std::sort(candidates.begin(), candidates.end());
        part1 = candidates.front();
        errno = 0;
        // This file was found and not named by the user, so links are refused. errno was cleared
        // just before for the same reason as in OpenNamedFile.
        file = OpenFileSource(part1, false);
        if (!file) {
            error = OpenFailure(part1, errno);
            return false;
        }
        // From here on the part file's own trailer replaces the installer's, since the catalogue
        // positions that follow are counted in the part file.
        trailer = LocateTrailer(*file);
        if (!trailer) {
            error = part1.string() + " is not a library part file: no package trailer at its end";
            return false;
        }
    }
    if (!ReadCatalogueFrom(part1, *file, *trailer, false, library, error)) return false;

    // The catalogue has to be loaded before this point, because the base name of the later parts
    // is taken from it. Parts that are not found cause no error here; MemberSpans reports one when
    // a member needs it.
    library.parts[1] = part1;
    FindLaterParts(BesideFolders(part1), library.catalogue.media_naming.base_name, library.parts);
    return true;
}

// Turns a record's offset and packed size into file ranges in reading order, without reading any
// member data. An empty member gives success and no spans, and spans is cleared first so that a
// reused vector carries nothing over.
bool MemberSpans(const OpenedLibrary& library, const codec::FileRecord& r,
                 std::vector<DataSpan>& spans, std::string& error) {
    spans.clear();
    if (library.in_package) {
        // Offsets in a package count from the end of the library block's header. The sum is formed
        // in 64 bits so that large 32-bit fields cannot wrap round and pass the test below.
        uint64_t pos =
            uint64_t{library.trailer.library_pos} + codec::kLibraryHeaderBytes + r.data_offset;
        if (pos + r.compressed_size > library.trailer.catalogue_pos) {
            error = "its data runs past the library block";
            return false;
        }
        if (r.compressed_size > 0) {
            spans.push_back({0, library.catalogue_file, pos, r.compressed_size});
        }
        return true;
    }
    unsigned part = r.part_number;
    uint64_t offset = r.data_offset;
    uint64_t left = r.compressed_size;
    if (part == 0) {
        error = "part number 0 in a library of part files";
        return false;
    }
    // Follows a member from part to part. With 250 packed bytes at offset 900 of part 1, whose
    // catalogue begins at 1000, the first span takes 100 bytes at 900; part 2 then gives the other
    // 150 from offset 0.
    while (left > 0) {
        auto it = library.parts.find(part);
        if (part > kMaxParts || it == library.parts.end()) {
            error = "part file " +
                    codec::PartFileName(library.catalogue.media_naming.base_name, part) +
                    " not found";
            return false;
        }
        std::error_code ec;
        std::optional<codec::ByteSource> held;
        // When the library keeps its files open, the size comes from the held file, so the spans
        // fit the same file that is read later; otherwise the path is asked.
        if (library.open_file) held = library.open_file(it->second);
        uint64_t size =
            library.open_file ? (held ? held->size_bytes : 0) : fs::file_size(it->second, ec);
        if (ec || (library.open_file && !held)) {
            error = "cannot read " + it->second.string();
            return false;
        }
        // The first part file holds member data up to its catalogue.
        uint64_t end = part == 1 ? std::min<uint64_t>(library.trailer.catalogue_pos, size) : size;
        // Only the starting part can fail this, as later parts begin at 0. An offset equal to the
        // end is allowed: it yields no span and the data starts in the next part.
        if (offset > end) {
            error = "its data offset lies beyond the data of part " + std::to_string(part);
            return false;
        }
        uint64_t take = std::min(left, end - offset);
        if (take > 0) spans.push_back({part, it->second, offset, take});
        left -= take;
        ++part;
        offset = 0;
    }
    return true;
}

// Joins the spans into one buffer of compressed_size bytes, so the whole packed member is held in
// memory, unlike in StreamMember. After a failure data may hold some of the spans and should not
// be used.
bool ReadMemberData(const OpenedLibrary& library, const codec::FileRecord& member,
                    std::vector<uint8_t>& data, std::string& error) {
    std::vector<DataSpan> spans;
    if (!MemberSpans(library, member, spans, error)) return false;
    data.clear();
    data.reserve(member.compressed_size);
    for (const auto& span : spans) {
        // A part file found beside the package is never read through a link.
        auto file = library.open_file
                        ? library.open_file(span.file)
                        : OpenFileSource(span.file, span.part == 0 || span.file == library.named);
        size_t at = data.size();
        data.resize(at + span.length);
        if (!file || !file->read_at(span.pos, std::span(data).subspan(at))) {
            error = member.name + ": cannot read its data from " + span.file.string();
            return false;
        }
    }
    return true;
}

// Decodes a member that is wholly in memory. It receives the packing type and size but no record,
// so no CRC is compared here. After a failure out keeps the pieces decoded before the error.
bool DecodeMember(uint8_t packing_type, std::span<const uint8_t> packed, uint32_t original_size,
                  std::vector<uint8_t>& out, std::string& error,
                  const std::function<void(uint64_t)>& decoded) {
    out.clear();
    // The decoder's state is large; keep it off the stack.
    auto decoder = std::make_unique<codec::MemberDecoder>();
    if (!codec::StartMemberDecoder(*decoder, packing_type)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", packing_type);
        error = std::string("unknown packing type ") + hex;
        return false;
    }
    std::array<uint8_t, codec::kOutputBufferBytes> buffer{};
    size_t in_pos = 0;
    while (true) {
        // The decoder sees a window of at most kInputBufferBytes, moved on by what it consumed, so
        // bytes left over are offered again. final is set once the window reaches the end of the
        // data, which for empty input is at once.
        const size_t piece = std::min(codec::kInputBufferBytes, packed.size() - in_pos);
        const bool final = in_pos + piece == packed.size();
        const codec::MemberStep step =
            codec::DecodeMemberStep(*decoder, packed.subspan(in_pos, piece), buffer, final);
        // Checked before the piece is appended, so out cannot grow past original_size whatever the
        // packed data expands to.
        if (out.size() + step.produced > original_size) {
            error = "the data decodes to more than its original size of " +
                    std::to_string(original_size) + " bytes";
            return false;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(step.produced));
        if (decoded && step.produced != 0) decoded(out.size());
        in_pos += std::min(step.consumed, piece);
        if (step.status == codec::DecodeStatus::kBadData) {
            error = "the data cannot be decoded (its code tree is unusable)";
            return false;
        }
        if (step.status == codec::DecodeStatus::kEnd) break;
        // An idle step on the last window just ends the loop, and the length check decides. On an
        // earlier window it would repeat without end, so it is an error.
        if (step.consumed == 0 && step.produced == 0) {
            if (final) break;
            error = "the decoder made no progress";
            return false;
        }
    }
    if (out.size() != original_size) {
        error = "the data decodes to " + std::to_string(out.size()) + " bytes, not " +
                std::to_string(original_size);
        return false;
    }
    return true;
}

// No trailer, a script position of zero, a missing script header and an unreadable block all give
// an empty result, so ReadPackageScript can try file after file without telling them apart.
std::optional<std::vector<std::string>> ScriptOf(const codec::ByteSource& file) {
    auto t = LocateTrailer(file);
    if (!t || t->script_pos <= 0) return std::nullopt;
    uint64_t s = static_cast<uint64_t>(t->script_pos);
    if (!HeaderAt(file, s, codec::kScriptHeaderBytes, codec::kScriptBlockName)) {
        return std::nullopt;
    }
    // The script ends at the library block, or where the trailer begins.
    uint64_t end =
        t->library_pos != 0 ? t->library_pos : file.size_bytes - codec::kPackageTrailerBytes;
    uint64_t start = s + codec::kScriptHeaderBytes;
    // Checked before the subtraction below: an end before the start, as when the library position
    // precedes the script, would wrap to a huge unsigned size.
    if (end < start || end > file.size_bytes) return std::nullopt;
    std::vector<uint8_t> data(end - start);
    if (!file.read_at(start, data)) return std::nullopt;
    return codec::ReadScriptLines(data);
}

// Tries the named file first, and looks at its neighbours only if it proves to be a library part
// file. The regular file test comes before both, so that a wrong path is reported as such and not
// as a package without a script.
std::optional<std::vector<std::string>> ReadPackageScript(const fs::path& path,
                                                          std::string& error) {
    auto script_of = [](const fs::path& p) -> std::optional<std::vector<std::string>> {
        auto file = OpenFileSource(p);
        if (!file) return std::nullopt;
        return ScriptOf(*file);
    };
    std::error_code status_ec;
    if (!fs::is_regular_file(path, status_ec)) {
        error = "cannot open " + path.string();
        return std::nullopt;
    }
    if (auto lines = script_of(path)) return lines;
    // A part file: the installer package lies in the same folder.
    auto named = OpenFileSource(path);
    auto t = named ? LocateTrailer(*named) : std::nullopt;
    // The same two signs by which OpenLibrary knows a first part: no library inside the package
    // and a catalogue header where the trailer points. An installer without a script fails this
    // and gets the message about the .INF file.
    bool part_file = t && t->library_pos == 0 &&
                     HeaderAt(*named, t->catalogue_pos, codec::kCatalogueHeaderBytes,
                              codec::kCatalogueBlockName);
    if (!part_file) {
        error = path.string() +
                ": holds no script (an external-script package reads a .INF file beside it)";
        return std::nullopt;
    }
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::vector<fs::path> files;
    for (const auto& item : FolderEntries(folder)) {
        std::error_code ignored;
        if (item.is_regular_file(ignored) && item.path() != path) files.push_back(item.path());
    }
    // Sorted so that the same folder gives the same script each time: the first file by path that
    // holds one is used, and files that are not packages are passed over.
    std::sort(files.begin(), files.end());
    for (const auto& candidate : files) {
        if (auto lines = script_of(candidate)) return lines;
    }
    error =
        path.string() + ": is a part file and no installer package with a script lies beside it";
    return std::nullopt;
}

}  // namespace kvx::pack
