// The package and part-file writer of korvanex-pack.
#include "pack/package_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "library/codec/catalogue_image.h"
#include "library/codec/crc16.h"
#include "library/codec/lzw_encoder.h"
#include "library/codec/package_layout.h"
#include "library/codec/packing.h"
#include "library/codec/window_encoder.h"
#include "pack/package_reader.h"
#include "text/ascii.h"

namespace kvx::pack {

namespace fs = std::filesystem;

namespace {

// Part numbers are one byte.
constexpr unsigned kMaxParts = codec::kMaxLibraryParts;
// Members are encoded on up to this many threads at once, and they start only while the
// source bytes of the members being encoded stay within the budget (the encoders need a few
// tens of bytes of work space per source byte); a larger member runs alone.
constexpr unsigned kMaxEncodeThreads = 8;
constexpr uint64_t kEncodeBudgetBytes = uint64_t{64} << 20;
// Positions in the trailer are 32-bit; S is signed.
constexpr uint64_t kMaxPackageBytes = std::numeric_limits<int32_t>::max();

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// Writes the chunks to path through a temporary file beside it, so a failed build leaves
// no half-written package behind.
bool WriteWholeFile(const fs::path& path, std::span<const std::span<const uint8_t>> chunks,
                    bool executable, std::string& error) {
    fs::path temp = path;
    temp += ".tmp-korvanex-pack";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create " + temp.string();
            return false;
        }
        for (auto chunk : chunks) {
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size()));
        }
        out.close();
        if (!out) {
            error = "cannot write " + temp.string();
            std::error_code ignored;
            fs::remove(temp, ignored);
            return false;
        }
    }
    if (executable) ::chmod(temp.c_str(), 0755);
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

bool RoundTrips(const EncodedMember& m, std::span<const uint8_t> data) {
    std::vector<uint8_t> back;
    std::string ignored;
    return DecodeMember(m.packing_type, m.data, m.original_size, back, ignored) &&
           back.size() == data.size() && std::equal(back.begin(), back.end(), data.begin());
}

}  // namespace

bool EncodeMember(std::span<const uint8_t> data, MethodChoice method, EncodedMember& out,
                  std::string& error) {
    out = EncodedMember{};
    out.original_size = static_cast<uint32_t>(data.size());
    out.crc16 = codec::UpdateCrc(codec::kCrcInitial, data);

    EncodedMember stored = out;
    stored.data.assign(data.begin(), data.end());
    stored.packing_type = codec::kPackStored | codec::kCrcCheckFlag;

    std::vector<EncodedMember> candidates;
    auto try_lzw = [&]() -> bool {
        EncodedMember m = out;
        m.data = codec::EncodeLzw(data);
        m.packing_type = codec::kPackAdaptiveLzw | codec::kCrcCheckFlag;
        if (!RoundTrips(m, data)) return false;
        candidates.push_back(std::move(m));
        return true;
    };
    // The window encoder takes members up to its limit; above it only lzw and stored remain.
    const bool window_fits = data.size() <= codec::kMaxWindowMemberBytes;
    auto try_window = [&]() -> bool {
        if (!window_fits) return false;
        EncodedMember m = out;
        m.data = codec::EncodeWindow(data);
        m.packing_type = codec::kPackWindowHuffman | codec::kCrcCheckFlag;
        if (!RoundTrips(m, data)) return false;
        candidates.push_back(std::move(m));
        return true;
    };

    switch (method) {
        case MethodChoice::kStored:
            out = std::move(stored);
            return true;
        case MethodChoice::kLzw:
            if (!try_lzw()) {
                error = "the lzw encoding of this file does not decode back to it";
                return false;
            }
            break;
        case MethodChoice::kWindow:
            if (!window_fits) {
                error = "the window method takes files of at most " +
                        std::to_string(codec::kMaxWindowMemberBytes) + " bytes; this one has " +
                        std::to_string(data.size()) + " (use lzw, stored or auto)";
                return false;
            }
            if (!try_window()) {
                error = "the window encoding of this file does not decode back to it";
                return false;
            }
            break;
        case MethodChoice::kAuto:
            try_lzw();
            try_window();
            // Stored wins ties and whatever does not shrink the data.
            candidates.insert(candidates.begin(), std::move(stored));
            break;
    }
    auto best = std::min_element(candidates.begin(), candidates.end(),
                                 [](const EncodedMember& a, const EncodedMember& b) {
                                     return a.data.size() < b.data.size();
                                 });
    out = std::move(*best);
    return true;
}

bool PrepareInstaller(std::vector<uint8_t>& installer, std::string& error) {
    if (codec::EndsWithBlankTrailer(installer)) {
        installer.resize(installer.size() - codec::kPackageTrailerBytes);
        return true;
    }
    if (installer.size() >= codec::kPackageTrailerBytes) {
        codec::PackageTrailer t;
        t.load(std::span<const uint8_t, codec::kPackageTrailerBytes>(
            installer.data() + installer.size() - codec::kPackageTrailerBytes,
            codec::kPackageTrailerBytes));
        if (t.HasMarker()) {
            error = "the installer already carries a package (its trailer holds positions)";
            return false;
        }
    }
    return true;
}

bool PrepareScript(std::span<const uint8_t> text, std::vector<uint8_t>& data, std::string& error) {
    data.clear();
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            data.push_back('\r');
            data.push_back('\n');
            ++lines;
            continue;
        }
        data.push_back(c);
    }
    if (!data.empty() && data.back() != '\n') {
        data.push_back('\r');
        data.push_back('\n');
        ++lines;
    }
    if (lines > kMaxScriptLines) {
        error = "the script has " + std::to_string(lines) + " lines; at most " +
                std::to_string(kMaxScriptLines) + " are loaded";
        return false;
    }
    if (data.size() > codec::kMaxScriptDataBytes) {
        error = "the script is " + std::to_string(data.size()) +
                " bytes with CR LF line ends; at most " +
                std::to_string(codec::kMaxScriptDataBytes) + " fit";
        return false;
    }
    codec::ScrambleInPlace(data);
    return true;
}

void DosDateTimeOf(const fs::path& path, uint16_t& dos_date, uint16_t& dos_time) {
    struct stat st {};
    std::time_t when = 0;
    if (::stat(path.c_str(), &st) == 0) when = st.st_mtime;
    std::tm tm{};
    localtime_r(&when, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        tm = std::tm{};
        tm.tm_mday = 1;
        year = 1980;
    } else if (year > 2107) {
        year = 2107;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

bool PlaceMembers(std::span<const uint64_t> sizes, uint64_t first_part_bytes,
                  uint64_t other_part_bytes, PartLayout& layout, std::string& error) {
    layout = PartLayout{};
    layout.data_bytes.push_back(0);
    unsigned part = 1;
    uint64_t pos = 0;
    auto capacity = [&] { return part == 1 ? first_part_bytes : other_part_bytes; };
    auto next_part = [&]() -> bool {
        if (part == kMaxParts) {
            error = "the library needs more than 255 part files";
            return false;
        }
        ++part;
        pos = 0;
        layout.data_bytes.push_back(0);
        return true;
    };
    if (other_part_bytes == 0) {
        error = "the diskette capacity leaves no room for member data";
        return false;
    }
    for (uint64_t size : sizes) {
        // The installer reads nothing from a part that has no data left and asks for the
        // next diskette first, so a member starts where there is room.
        if (pos >= capacity() && !next_part()) return false;
        layout.members.push_back({static_cast<uint8_t>(part), static_cast<uint32_t>(pos)});
        uint64_t left = size;
        while (left > 0) {
            if (pos >= capacity() && !next_part()) return false;
            uint64_t take = std::min(left, capacity() - pos);
            pos += take;
            layout.data_bytes.back() += take;
            left -= take;
        }
    }
    return true;
}

namespace {

struct Progress {
    std::ostream& err;
    bool on = false;
    void Show(const std::string& what, size_t i, size_t n) {
        if (on) err << "\r\033[K" << what << " (" << i << "/" << n << ")" << std::flush;
    }
    void Done() {
        if (on) err << "\r\033[K" << std::flush;
    }
};

// Reads and encodes every file of the manifest into members, several at a time; the
// progress line names the first member not yet done, in manifest order. On failure the
// error is that of the first failing file in manifest order, as a one-by-one run would
// report it.
bool EncodeMembers(const Manifest& manifest, unsigned threads, Progress& progress,
                   std::vector<EncodedMember>& members, std::string& error) {
    const size_t n = manifest.files.size();
    members.assign(n, EncodedMember{});
    std::vector<std::string> errors(n);
    auto encode = [&](size_t i) {
        std::vector<uint8_t> data;
        const ManifestFile& f = manifest.files[i];
        if (!ReadWholeFile(f.source, data, errors[i])) return false;
        if (!EncodeMember(data, f.method, members[i], errors[i])) {
            errors[i] = f.source.string() + ": " + errors[i];
            return false;
        }
        return true;
    };
    auto one_by_one = [&] {
        for (size_t i = 0; i < n; ++i) {
            progress.Show("packing " + manifest.files[i].name, i + 1, n);
            if (!encode(i)) {
                progress.Done();
                error = errors[i];
                return false;
            }
        }
        progress.Done();
        return true;
    };
    if (threads <= 1 || n <= 1) return one_by_one();

    // Workers take members in order; everything below is under mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> done(n, false);
    size_t next = 0;
    bool failed = false;
    uint64_t in_flight = 0;  // source bytes of the members being encoded
    auto source_bytes = [&](size_t i) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(manifest.files[i].source, ec);
        return ec ? uint64_t{0} : static_cast<uint64_t>(size);
    };
    auto work = [&] {
        std::unique_lock lock(mutex);
        while (!failed && next < n) {
            const size_t i = next;
            const uint64_t size = source_bytes(i);
            if (in_flight != 0 && in_flight + size > kEncodeBudgetBytes) {
                changed.wait(lock);
                continue;
            }
            ++next;
            in_flight += size;
            lock.unlock();
            const bool ok = encode(i);
            lock.lock();
            in_flight -= size;
            done[i] = true;
            failed = failed || !ok;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const size_t count = std::min<size_t>(threads, n);
    for (size_t t = 0; t < count; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: the ones started do the work
        }
    }
    if (pool.empty()) return one_by_one();
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        progress.Show("packing " + manifest.files[i].name, i + 1, n);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done[i]; });
        if (!errors[i].empty()) {
            error = errors[i];
            ok = false;
        }
    }
    for (auto& t : pool) t.join();
    progress.Done();
    return ok;
}

std::string DiskIdText(const codec::ProductRecord& product, const std::string& disk_name) {
    return product.product_name + "\r\n" + product.version_text + "\r\n" + disk_name + "\r\n";
}

std::string TomlString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

codec::CatalogueImage CatalogueRecords(const Manifest& manifest,
                                       std::span<const EncodedMember> members) {
    codec::CatalogueImage image;
    uint64_t original_total = 0;
    image.files.resize(manifest.files.size());
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& f = manifest.files[i];
        original_total += members[i].original_size;
        codec::FileRecord& r = image.files[i];
        r.packing_type = members[i].packing_type;
        r.name = f.name;
        r.attributes = f.attributes;
        r.compressed_size = static_cast<uint32_t>(members[i].data.size());
        DosDateTimeOf(f.source, r.dos_date, r.dos_time);
        r.crc16 = members[i].crc16;
        r.source_media = 1;
        r.original_size = members[i].original_size;
        r.member_groups = f.groups;
        r.required_groups = f.requires_groups;
        r.directory_number = f.directory_number;
        r.default_handling = f.handling;
        r.queued_handling = 0;
    }

    codec::ProductRecord& product = image.product;
    const ManifestProduct& p = manifest.product;
    product.product_name = p.name;
    product.version_text = p.version;
    product.script_name = p.script ? UpperCase(p.script->filename().string()) : "";
    product.disk_id_check = p.disk_id_check ? 1 : 0;
    product.drive_requirement = p.drive_requirement;
    product.installation_size =
        p.installation_size
            ? *p.installation_size
            : static_cast<int32_t>(std::min<uint64_t>(original_total, kMaxPackageBytes));
    product.default_directory = p.default_directory;

    // The directories as the manifest numbers them; the installer sets its own flags.
    for (size_t i = 0; i < manifest.directories.size(); ++i) {
        codec::DirectoryRecord& d = image.directories.emplace_back();
        d.name = manifest.directories[i];
        d.number = static_cast<uint16_t>(i + 1);
    }

    if (manifest.media) {
        image.media_naming.base_name = manifest.media->base_name;
        for (size_t i = 0; i < manifest.media->disks.size(); ++i) {
            const ManifestDisk& d = manifest.media->disks[i];
            codec::SourceMediaRecord& m = image.source_media.emplace_back();
            m.disk_name = d.name;
            m.number = static_cast<uint16_t>(i + 1);
            m.volume_label = d.label;
            m.required_file = d.file;
        }
    }
    return image;
}

bool PlanSinglePackage(codec::CatalogueImage catalogue, std::span<const EncodedMember> members,
                       uint64_t installer_bytes, uint64_t script_block_bytes, PackagePlan& plan,
                       std::string& error) {
    plan = PackagePlan{};
    uint64_t pos = installer_bytes;
    if (script_block_bytes != 0) {
        plan.trailer.script_pos = static_cast<int32_t>(pos);
        pos += script_block_bytes;
    }
    plan.trailer.library_pos = static_cast<uint32_t>(pos);
    uint64_t offset = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        catalogue.files[i].data_offset = static_cast<uint32_t>(offset);
        catalogue.files[i].part_number = 0;
        offset += members[i].data.size();
    }
    pos += codec::kLibraryHeaderBytes + offset;
    plan.trailer.catalogue_pos = static_cast<uint32_t>(pos);
    plan.trailer.records_end =
        static_cast<uint32_t>(pos + codec::CatalogueRecordsBytes(catalogue.files.size()));
    pos += codec::CatalogueSizeBytes(catalogue.files.size(), catalogue.directories.size(),
                                     catalogue.source_media.size()) +
           codec::kPackageTrailerBytes;
    if (pos > kMaxPackageBytes) {
        error = "the package would be larger than 2 GiB";
        return false;
    }
    plan.package_bytes = pos;
    plan.catalogue = std::move(catalogue);
    return true;
}

bool PlanDiskettes(codec::CatalogueImage catalogue, std::span<const EncodedMember> members,
                   const ManifestMedia& set, uint64_t installer_bytes, uint64_t script_block_bytes,
                   PackagePlan& plan, std::string& error) {
    plan = PackagePlan{};
    const uint64_t overhead =
        codec::CatalogueSizeBytes(catalogue.files.size(), catalogue.directories.size(),
                                  catalogue.source_media.size()) +
        codec::kPackageTrailerBytes;
    if (set.capacity_bytes < overhead) {
        error = "media.capacity " + std::to_string(set.capacity_bytes) +
                " is too small for the catalogue of part 001 (" + std::to_string(overhead) +
                " bytes)";
        return false;
    }
    std::vector<uint64_t> sizes;
    for (const auto& m : members) sizes.push_back(m.data.size());
    if (!PlaceMembers(sizes, set.capacity_bytes - overhead, set.capacity_bytes, plan.parts,
                      error)) {
        return false;
    }
    if (plan.parts.data_bytes.size() > set.disks.size()) {
        error = "the library needs " + std::to_string(plan.parts.data_bytes.size()) +
                " diskettes but [media] lists " + std::to_string(set.disks.size()) +
                " [[media.disk]] tables";
        return false;
    }
    for (size_t i = 0; i < catalogue.files.size(); ++i) {
        catalogue.files[i].part_number = plan.parts.members[i].part;
        catalogue.files[i].source_media = plan.parts.members[i].part;
        catalogue.files[i].data_offset = plan.parts.members[i].offset;
    }
    // The installer on disk 1 carries the script only; part 001 ends with the catalogue.
    if (script_block_bytes != 0) {
        plan.installer_trailer.script_pos = static_cast<int32_t>(installer_bytes);
    }
    const uint64_t first_part_data = plan.parts.data_bytes.front();
    plan.trailer.catalogue_pos = static_cast<uint32_t>(first_part_data);
    plan.trailer.records_end = static_cast<uint32_t>(
        first_part_data + codec::CatalogueRecordsBytes(catalogue.files.size()));
    plan.catalogue = std::move(catalogue);
    return true;
}

namespace {

// What goes in front of the library: the prepared installer and the script block.
struct PackageFront {
    std::vector<uint8_t> installer;
    std::vector<uint8_t> script_block;  // empty: an external-script package
};

bool ReadFront(const Manifest& manifest, const BuildOptions& options, PackageFront& front,
               std::string& error) {
    if (!ReadWholeFile(options.installer, front.installer, error)) {
        error += " (the installer; name another with --installer)";
        return false;
    }
    if (!PrepareInstaller(front.installer, error)) {
        error = options.installer.string() + ": " + error;
        return false;
    }
    if (manifest.product.script) {
        std::vector<uint8_t> text;
        std::vector<uint8_t> script;
        if (!ReadWholeFile(*manifest.product.script, text, error)) return false;
        if (!PrepareScript(text, script, error)) {
            error = manifest.product.script->string() + ": " + error;
            return false;
        }
        front.script_block = codec::BlockHeader(codec::kScriptBlockName);
        Append(front.script_block, script);
    }
    return true;
}

std::span<const uint8_t> TextBytes(const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// One package: installer, script block, library block, catalogue, trailer.
bool WriteSinglePackage(const PackagePlan& plan, const PackageFront& front,
                        std::span<const EncodedMember> members, const fs::path& output,
                        std::string& error) {
    const std::vector<uint8_t> library = codec::BlockHeader(codec::kLibraryBlockName);
    const std::vector<uint8_t> catalogue = codec::StoreCatalogue(plan.catalogue);
    const auto trailer_bytes = plan.trailer.store();
    std::vector<std::span<const uint8_t>> chunks = {front.installer, front.script_block, library};
    for (const auto& m : members) chunks.emplace_back(m.data);
    chunks.emplace_back(catalogue);
    chunks.emplace_back(trailer_bytes);
    return WriteWholeFile(output, chunks, true, error);
}

// Part files of an earlier build in folder would be taken for this build's parts.
void RemoveOldParts(const fs::path& folder, const std::string& base_name) {
    std::error_code ec;
    for (const auto& item : FolderEntries(folder)) {
        std::string name = UpperCase(item.path().filename().string());
        if (name.size() == base_name.size() + 4 &&
            name.compare(0, base_name.size() + 1, base_name + ".") == 0 &&
            name.find_first_not_of("0123456789", base_name.size() + 1) == std::string::npos) {
            fs::remove(item.path(), ec);
        }
    }
}

// A machine profile fragment that puts the diskettes into drive A.
std::string MediaProfileText(const ManifestMedia& set) {
    std::string toml = "# The diskettes of this set for a korvanex machine profile.\n";
    toml += "[drives.A]\nkind = \"floppy\"\nmedia = [";
    for (size_t i = 0; i < set.disks.size(); ++i) {
        toml += (i ? ", " : "") + TomlString("disk" + std::to_string(i + 1));
    }
    toml += "]\ninserted = 1\nlabels = [";
    for (size_t i = 0; i < set.disks.size(); ++i) {
        toml += (i ? ", " : "") + TomlString(set.disks[i].label);
    }
    toml += "]\n";
    return toml;
}

// A diskette set: the installer with the script on disk 1, the library in part files, each
// diskette with its DISK.ID and identifying file, and the profile fragment.
bool WriteDiskettes(const PackagePlan& plan, const PackageFront& front,
                    std::span<const EncodedMember> members, const ManifestMedia& set,
                    const fs::path& output, std::string& error) {
    std::error_code ec;
    if (fs::exists(output, ec) && !fs::is_directory(output, ec)) {
        error = output.string() + " exists and is not a folder";
        return false;
    }
    fs::create_directories(output, ec);
    if (ec) {
        error = "cannot create " + output.string() + ": " + ec.message();
        return false;
    }

    // Member data as one stream, cut into the parts in order.
    std::vector<uint8_t> stream;
    for (const auto& m : members) Append(stream, m.data);
    uint64_t stream_pos = 0;
    const std::vector<uint8_t> catalogue = codec::StoreCatalogue(plan.catalogue);

    for (size_t disk = 0; disk < set.disks.size(); ++disk) {
        fs::path folder = output / ("disk" + std::to_string(disk + 1));
        fs::create_directories(folder, ec);
        if (ec) {
            error = "cannot create " + folder.string() + ": " + ec.message();
            return false;
        }
        const unsigned part = static_cast<unsigned>(disk + 1);
        RemoveOldParts(folder, set.base_name);
        const std::string id = DiskIdText(plan.catalogue.product, set.disks[disk].name);
        const std::vector<std::span<const uint8_t>> id_chunk = {TextBytes(id)};
        if (!WriteWholeFile(folder / kDiskIdName, id_chunk, false, error)) return false;

        // The identifying file the installer looks for in the diskette's root.
        const std::string& tag = set.disks[disk].file;
        if (!tag.empty() && !FindCaseless(folder, tag)) {
            std::vector<std::span<const uint8_t>> empty;
            if (!WriteWholeFile(folder / tag, empty, false, error)) return false;
        }

        if (disk == 0) {
            const auto trailer_bytes = plan.installer_trailer.store();
            const std::vector<std::span<const uint8_t>> chunks = {
                front.installer, front.script_block, trailer_bytes};
            if (!WriteWholeFile(folder / kDiskInstallerName, chunks, true, error)) return false;
        }
        if (disk >= plan.parts.data_bytes.size()) continue;
        const uint64_t length = plan.parts.data_bytes[disk];
        std::span<const uint8_t> data(stream.data() + stream_pos, length);
        stream_pos += length;
        std::vector<std::span<const uint8_t>> chunks = {data};
        const auto trailer_bytes = plan.trailer.store();
        if (disk == 0) {
            chunks.emplace_back(catalogue);
            chunks.emplace_back(trailer_bytes);
        }
        const fs::path part_file = folder / codec::PartFileName(set.base_name, part);
        if (!WriteWholeFile(part_file, chunks, false, error)) return false;
    }

    const std::string toml = MediaProfileText(set);
    const std::vector<std::span<const uint8_t>> toml_chunk = {TextBytes(toml)};
    return WriteWholeFile(output / kMediaProfileName, toml_chunk, false, error);
}

}  // namespace

void ReportBuild(const PackagePlan& plan, std::span<const EncodedMember> members,
                 const Manifest& manifest, const fs::path& output, std::ostream& out) {
    uint64_t original_total = 0;
    uint64_t packed_total = 0;
    for (const auto& m : members) {
        original_total += m.original_size;
        packed_total += m.data.size();
    }
    out << "wrote " << output.string() << ": " << members.size() << " members, " << original_total
        << " bytes packed into " << packed_total << ", ";
    if (!manifest.media) {
        out << "package " << plan.package_bytes << " bytes\n";
        return;
    }
    const ManifestMedia& set = *manifest.media;
    out << plan.parts.data_bytes.size() << " part files on " << set.disks.size() << " diskettes\n";
    for (size_t i = 0; i < plan.parts.data_bytes.size(); ++i) {
        out << "  disk" << (i + 1) << ": "
            << codec::PartFileName(set.base_name, static_cast<unsigned>(i + 1)) << " with "
            << plan.parts.data_bytes[i] << " bytes of member data\n";
    }
}

bool BuildPackage(const Manifest& manifest, const BuildOptions& options, std::ostream& out,
                  std::ostream& err, std::string& error) {
    PackageFront front;
    if (!ReadFront(manifest, options, front, error)) return false;

    Progress progress{err, options.show_progress};
    std::vector<EncodedMember> members;
    const unsigned threads = options.threads != 0
                                 ? options.threads
                                 : std::min(kMaxEncodeThreads, std::thread::hardware_concurrency());
    if (!EncodeMembers(manifest, threads, progress, members, error)) return false;

    codec::CatalogueImage catalogue = CatalogueRecords(manifest, members);
    PackagePlan plan;
    if (!manifest.media) {
        if (!PlanSinglePackage(std::move(catalogue), members, front.installer.size(),
                               front.script_block.size(), plan, error) ||
            !WriteSinglePackage(plan, front, members, options.output, error)) {
            return false;
        }
    } else {
        if (!PlanDiskettes(std::move(catalogue), members, *manifest.media, front.installer.size(),
                           front.script_block.size(), plan, error) ||
            !WriteDiskettes(plan, front, members, *manifest.media, options.output, error)) {
            return false;
        }
    }
    ReportBuild(plan, members, manifest, options.output, out);
    return true;
}

}  // namespace kvx::pack
