// The package and part-file writer of korvanex-pack.
#include "pack/package_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "library/codec/catalogue_image.h"
#include "library/codec/crc16.h"
#include "library/codec/lzw_encoder.h"
#include "library/codec/member_decoder.h"
#include "library/codec/package_layout.h"
#include "library/codec/packing.h"
#include "library/codec/window_encoder.h"
#include "pack/package_reader.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace kvx::pack {

namespace fs = std::filesystem;

namespace {

// Part numbers are one byte.
constexpr unsigned kMaxParts = codec::kMaxLibraryParts;
// Members are encoded on up to this many threads at once (no more than the cores the
// process may use), and they start only while the source bytes of the members started and
// not yet written stay within the budget (the encoders need a few tens of bytes of work
// space per source byte); a larger member runs alone.
constexpr unsigned kMaxEncodeThreads = 16;
constexpr uint64_t kEncodeBudgetBytes = uint64_t{32} << 20;
// Positions in the trailer are 32-bit; S is signed.
constexpr uint64_t kMaxPackageBytes = std::numeric_limits<int32_t>::max();
// At most this many members are between being started and being written, whatever their
// sizes, so the work in flight stays bounded for products of many small files.
constexpr size_t kMaxMembersInFlight = 1024;
// A worker keeps its source buffer for the next file up to this size.
constexpr size_t kKeptBufferBytes = size_t{1} << 20;
// A source is read up to its size, then in pieces of kReadPastBytes until its end (it may
// have grown); output is written in pieces of kWriteBufferBytes.
constexpr size_t kReadPastBytes = 4096;
// A source is read in calls of at most this size, so the progress line follows the reading.
constexpr size_t kReadPieceBytes = size_t{1} << 20;
constexpr size_t kWriteBufferBytes = size_t{1} << 20;
// A file being written is named so until it is complete.
constexpr const char* kTempSuffix = ".tmp-korvanex-pack";

// The bytes of a file, read with plain read calls into out (its capacity is kept for the
// next file); when_modified, when given, receives the file's modification time.
bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& out, std::string& error,
                   std::time_t* when_modified = nullptr,
                   const std::function<void(uint64_t)>& progress = nullptr) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        error = "cannot read " + path.string();
        return false;
    }
    if (when_modified) *when_modified = st.st_mtime;
    // The size is where reading starts; a file that grows meanwhile is read to its end, in
    // pieces read past the size.
    out.resize(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0);
    size_t size = 0;
    uint8_t piece[kReadPastBytes];
    while (true) {
        const bool past = size == out.size();
        uint8_t* into = past ? piece : out.data() + size;
        const ssize_t n =
            ::read(fd, into, past ? sizeof piece : std::min(out.size() - size, kReadPieceBytes));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            out.clear();
            error = "cannot read " + path.string();
            return false;
        }
        if (n == 0) break;
        if (past) out.insert(out.end(), piece, piece + n);
        size += static_cast<size_t>(n);
        if (progress) progress(size);
    }
    ::close(fd);
    out.resize(size);
    return true;
}

// An output file written in large pieces with write calls. The first failure is kept and
// every later write does nothing, so a caller can report it when its turn comes.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Creates path anew for writing. A file left at that name by an earlier build is
    // removed first (a link is removed as a link); the new one is made exclusively and
    // never through a link, so nothing at the name can redirect the writes.
    bool Create(const fs::path& path) {
        ::unlink(path.c_str());
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        failed_ = fd_ < 0;
        if (failed_) error_number_ = errno;
        return !failed_;
    }
    // An unnamed file in folder, to be read back with CopyTo: it vanishes when closed.
    bool CreateUnnamed(const fs::path& folder) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // File systems without unnamed files: a named one, removed at once.
            std::string name = (folder / ".korvanex-pack-XXXXXX").string();
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.c_str());
        }
        failed_ = fd_ < 0;
        if (failed_) error_number_ = errno;
        return !failed_;
    }

    void Write(std::span<const uint8_t> bytes) {
        if (failed_) return;
        size_ += bytes.size();
        if (buffer_.size() + bytes.size() > kWriteBufferBytes) {
            Flush();
            if (bytes.size() >= kWriteBufferBytes) {
                WriteOut(bytes);
                return;
            }
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }

    // Writes length bytes of this file from pos to out.
    bool CopyTo(uint64_t pos, uint64_t length, OutputFile& out) {
        Flush();
        std::vector<uint8_t> piece(std::min<uint64_t>(length, kWriteBufferBytes));
        while (length > 0 && !failed_) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
            const ssize_t n = ::pread(fd_, piece.data(), want, static_cast<off_t>(pos));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Failed(n < 0 ? errno : EIO);
                break;
            }
            out.Write(std::span(piece.data(), static_cast<size_t>(n)));
            pos += static_cast<uint64_t>(n);
            length -= static_cast<uint64_t>(n);
        }
        return !failed_;
    }

    // Writes what is buffered and closes the file; false when any step failed.
    // Flushes and closes; an executable file gets its mode on the open file first.
    bool Close(bool executable = false) {
        Flush();
        if (executable && fd_ >= 0 && !failed_ && ::fchmod(fd_, 0755) != 0) Failed(errno);
        if (fd_ >= 0 && ::close(fd_) != 0) Failed(errno);
        fd_ = -1;
        return !failed_;
    }

    bool ok() const { return !failed_; }
    uint64_t size() const { return size_; }
    // The system's reason for the first failure, for the message that reports it.
    std::string Reason() const { return std::strerror(error_number_ != 0 ? error_number_ : EIO); }

  private:
    void Flush() {
        if (!buffer_.empty() && !failed_) WriteOut(buffer_);
        buffer_.clear();
    }
    void WriteOut(std::span<const uint8_t> bytes) {
        size_t done = 0;
        while (done < bytes.size() && !failed_) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Failed(n < 0 ? errno : ENOSPC);
                break;
            }
            done += static_cast<size_t>(n);
        }
    }

    void Failed(int error_number) {
        if (!failed_) error_number_ = error_number;
        failed_ = true;
    }

    int fd_ = -1;
    bool failed_ = true;
    int error_number_ = 0;
    uint64_t size_ = 0;
    std::vector<uint8_t> buffer_;
};

// Closes out, the temporary file temp, and puts it in path's place; on failure temp is
// removed.
bool FinishFile(OutputFile& out, const fs::path& temp, const fs::path& path, bool executable,
                std::string& error) {
    std::error_code ec;
    if (!out.Close(executable)) {
        error = "cannot write " + path.string() + " (" + out.Reason() + ")";
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

fs::path TempPathOf(const fs::path& path) {
    fs::path temp = path;
    temp += kTempSuffix;
    return temp;
}

// Writes path through a temporary file beside it, so a failed build leaves no half-written
// file behind: write fills it, and it takes path's place only when everything went well.
bool WriteFileWith(const fs::path& path, bool executable,
                   const std::function<void(OutputFile&)>& write, std::string& error) {
    const fs::path temp = TempPathOf(path);
    OutputFile out;
    if (!out.Create(temp)) {
        error = "cannot create " + path.string() + " (" + out.Reason() + ")";
        return false;
    }
    write(out);
    return FinishFile(out, temp, path, executable, error);
}

bool WriteWholeFile(const fs::path& path, std::span<const std::span<const uint8_t>> chunks,
                    bool executable, std::string& error) {
    return WriteFileWith(
        path, executable,
        [&](OutputFile& out) {
            for (auto chunk : chunks) out.Write(chunk);
        },
        error);
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A round-trip check tells its progress once per this many bytes.
constexpr size_t kCheckProgressBytes = size_t{64} << 10;

// The member decodes back to data: decoded in the installer's pieces, each compared with
// the data as it comes, so nothing of the member's size is allocated. Accepts what
// DecodeMember accepts with an output equal to data.
bool RoundTrips(const EncodedMember& m, std::span<const uint8_t> data,
                const std::function<void(uint64_t)>& progress) {
    auto decoder = std::make_unique<codec::MemberDecoder>();  // large: off the stack
    if (!codec::StartMemberDecoder(*decoder, m.packing_type)) return false;
    std::vector<uint8_t> piece(codec::kOutputBufferBytes);
    const std::span<const uint8_t> packed = m.data;
    size_t in_pos = 0;
    size_t out_pos = 0;
    while (true) {
        const size_t take = std::min(codec::kInputBufferBytes, packed.size() - in_pos);
        const bool final = in_pos + take == packed.size();
        const codec::MemberStep step =
            codec::DecodeMemberStep(*decoder, packed.subspan(in_pos, take), piece, final);
        if (step.produced > data.size() - out_pos ||
            !std::equal(piece.begin(), piece.begin() + static_cast<long>(step.produced),
                        data.begin() + static_cast<long>(out_pos))) {
            return false;
        }
        out_pos += step.produced;
        if (progress && step.produced != 0 && out_pos % kCheckProgressBytes < step.produced) {
            progress(out_pos);
        }
        in_pos += std::min(step.consumed, take);
        if (step.status == codec::DecodeStatus::kBadData) return false;
        if (step.status == codec::DecodeStatus::kEnd) break;
        if (step.consumed == 0 && step.produced == 0) {
            if (final) break;
            return false;
        }
    }
    return out_pos == data.size();
}

}  // namespace

bool EncodeMember(std::span<const uint8_t> data, MethodChoice method, EncodedMember& out,
                  std::string& error, const EncodeProgress& progress) {
    auto step = [&](EncodeStep which) -> std::function<void(uint64_t)> {
        if (!progress) return nullptr;
        progress(which, 0);
        return [&progress, which](uint64_t bytes) { progress(which, bytes); };
    };
    out = EncodedMember{};
    out.original_size = static_cast<uint32_t>(data.size());
    out.crc16 = codec::UpdateCrc(codec::kCrcInitial, data);
    const EncodedMember facts = out;  // without data

    auto encode_lzw = [&](EncodedMember& m) -> bool {
        m.data = codec::EncodeLzw(data, step(EncodeStep::kLzw));
        m.packing_type = codec::kPackAdaptiveLzw | codec::kCrcCheckFlag;
        return RoundTrips(m, data, step(EncodeStep::kLzwCheck));
    };
    // The window encoder takes members up to its limit; above it only lzw and stored remain.
    const bool window_fits = data.size() <= codec::kMaxWindowMemberBytes;
    auto encode_window = [&](EncodedMember& m) -> bool {
        m.data = codec::EncodeWindow(data, step(EncodeStep::kWindow));
        m.packing_type = codec::kPackWindowHuffman | codec::kCrcCheckFlag;
        return RoundTrips(m, data, step(EncodeStep::kWindowCheck));
    };
    auto store = [&] {
        out = facts;
        out.data.assign(data.begin(), data.end());
        out.packing_type = codec::kPackStored | codec::kCrcCheckFlag;
    };

    switch (method) {
        case MethodChoice::kStored:
            store();
            return true;
        case MethodChoice::kLzw:
            if (!encode_lzw(out)) {
                error = "the lzw encoding of this file does not decode back to it";
                return false;
            }
            return true;
        case MethodChoice::kWindow:
            if (!window_fits) {
                error = "the window method takes files of at most " +
                        std::to_string(codec::kMaxWindowMemberBytes) + " bytes; this one has " +
                        std::to_string(data.size()) + " (use lzw, stored or auto)";
                return false;
            }
            if (!encode_window(out)) {
                error = "the window encoding of this file does not decode back to it";
                return false;
            }
            return true;
        case MethodChoice::kAuto:
            break;
    }
    // Auto: the smallest of stored, lzw and window in this order, the earlier one winning a
    // tie, so stored wins whatever does not shrink the data; an encoding that does not
    // decode back is no candidate. Only the best so far is kept.
    bool encoded = false;  // out holds an encoding smaller than the data
    EncodedMember candidate = facts;
    if (encode_lzw(candidate) && candidate.data.size() < data.size()) {
        out = std::move(candidate);
        encoded = true;
    }
    if (window_fits) {
        candidate = facts;
        if (encode_window(candidate) &&
            candidate.data.size() < (encoded ? out.data.size() : data.size())) {
            out = std::move(candidate);
            encoded = true;
        }
    }
    if (!encoded) store();
    return true;
}

// Leaves the installer ready for blocks to be appended. A blank trailer is cut off, since
// BuildPackage adds a filled one at the new end. An installer with no marker in its last bytes is
// used unchanged.
bool PrepareInstaller(std::vector<uint8_t>& installer, std::string& error) {
    if (codec::EndsWithBlankTrailer(installer)) {
        installer.resize(installer.size() - codec::kPackageTrailerBytes);
        return true;
    }
    // A file shorter than a trailer cannot carry one, and the pointer arithmetic below needs at
    // least that many bytes.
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

// Brings CR, LF and CR LF line ends to CR LF and closes an unfinished last line. "A", LF, "B"
// becomes "A", CR, LF, "B", CR, LF and counts as two lines. Empty text gives empty data and no
// lines.
bool PrepareScript(std::span<const uint8_t> text, std::vector<uint8_t>& data, std::string& error) {
    data.clear();
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = text[i];
        if (c == '\r' || c == '\n') {
            // Skips the LF of a pair so that it is not counted as a second line end.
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
    // Measured after the line ends are rewritten: a script with bare LF ends grows by one byte per
    // line and may exceed the limit although the source did not.
    if (data.size() > codec::kMaxScriptDataBytes) {
        error = "the script is " + std::to_string(data.size()) +
                " bytes with CR LF line ends; at most " +
                std::to_string(codec::kMaxScriptDataBytes) + " fit";
        return false;
    }
    // Scrambling comes last because the line count and the test for a closing line end need the
    // plain text.
    codec::ScrambleInPlace(data);
    return true;
}

void DosDateTimeOf(const fs::path& path, uint16_t& dos_date, uint16_t& dos_time) {
    struct stat st {};
    std::time_t when = 0;
    if (::stat(path.c_str(), &st) == 0) when = st.st_mtime;
    DosDateTimeAt(when, dos_date, dos_time);
}

void DosDateTimeAt(std::time_t when, uint16_t& dos_date, uint16_t& dos_time) {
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

// Fills each part completely before opening the next. With 60 bytes in part 1, 80 in the others
// and sizes 50, 100 and 20, the members start at part 1 offset 0, part 1 offset 50 and part 3
// offset 10, and data_bytes becomes 60, 80, 30.
bool PlaceMembers(std::span<const uint64_t> sizes, uint64_t first_part_bytes,
                  uint64_t other_part_bytes, PartLayout& layout, std::string& error) {
    layout = PartLayout{};
    // Part 1 exists even without members, because it carries the catalogue. From here on the last
    // element of data_bytes belongs to the current part.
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
    // With no room in the later parts the loop below would open part after part without placing a
    // byte and then blame the number of parts.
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
            // A single step is enough: the new part starts at 0 and other_part_bytes is not zero,
            // so the next take is at least one byte.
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

constexpr const char* StepText(EncodeStep step) {
    switch (step) {
        case EncodeStep::kReading:
            return "reading";
        case EncodeStep::kLzw:
            return "lzw";
        case EncodeStep::kLzwCheck:
            return "checking lzw";
        case EncodeStep::kWindow:
            return "window";
        case EncodeStep::kWindowCheck:
            return "checking window";
    }
    return "";
}

// The progress line of a build: the member waited for, the source bytes of the members
// written out of all, and the member's own step with its bytes.
struct Progress {
    std::ostream& err;
    bool on = false;
    uint64_t total_bytes = 0;  // of every source
    uint64_t done_bytes = 0;   // of the sources written
    void Show(const std::string& name, size_t i, size_t n) {
        if (!on) return;
        err << "\r\033[Kpacking " << name << " (" << i << "/" << n << ") "
            << GroupThousands(static_cast<int64_t>(done_bytes)) << " of "
            << GroupThousands(static_cast<int64_t>(total_bytes)) << " bytes" << std::flush;
    }
    void ShowStep(const std::string& name, size_t i, size_t n, EncodeStep step, uint64_t bytes,
                  uint64_t member_bytes) {
        if (!on) return;
        Show(name, i, n);
        err << "; " << StepText(step) << " " << GroupThousands(static_cast<int64_t>(bytes))
            << " of " << GroupThousands(static_cast<int64_t>(member_bytes)) << std::flush;
    }
    void Done() {
        if (on) err << "\r\033[K" << std::flush;
    }
};

// A member's step as a worker last told it, read by the thread that shows the line.
struct LiveStep {
    std::atomic<uint8_t> step{0};
    std::atomic<uint64_t> bytes{0};
};

// A member's steps show when it has at least this many bytes, and the line inside it moves
// at most once per this many bytes of a step; the thread waiting for a member looks at its
// step this often.
constexpr uint64_t kProgressStepBytes = uint64_t{256} << 10;
constexpr auto kProgressLook = std::chrono::milliseconds(200);

// Hands each encoded member, with its source's modification time, to the writer.
using MemberWriter = std::function<void(size_t, EncodedMember&, std::time_t)>;

// Reads and encodes every file of the manifest, several at a time, and hands each member to
// write in manifest order as soon as it and every member before it are done; its data is
// freed right after. Workers start members in order, and only while fewer than
// kMaxMembersInFlight members and kEncodeBudgetBytes of their sources are between starting
// and being written (one member always may run, however large). The progress line names the
// member being waited for. On failure the error is that of the first failing file in
// manifest order, as a one-by-one run reports it, and nothing after it is written.
bool EncodeMembers(const Manifest& manifest, unsigned threads, Progress& progress,
                   const MemberWriter& write, std::string& error) {
    const size_t n = manifest.files.size();
    struct Slot {
        EncodedMember member;
        std::time_t modified = 0;
        std::string error;
        bool failed = false;
        bool done = false;
    };
    auto encode = [&](size_t i, Slot& slot, std::vector<uint8_t>& buffer,
                      const EncodeProgress& told) {
        const ManifestFile& f = manifest.files[i];
        std::function<void(uint64_t)> reading;
        if (told) {
            told(EncodeStep::kReading, 0);
            reading = [&told](uint64_t bytes) { told(EncodeStep::kReading, bytes); };
        }
        bool ok = ReadWholeFile(f.source, buffer, slot.error, &slot.modified, reading);
        if (ok && f.method == MethodChoice::kStored) {
            // What EncodeMember stores, without a copy: the buffer becomes the member's data.
            slot.member = EncodedMember{};
            slot.member.original_size = static_cast<uint32_t>(buffer.size());
            slot.member.crc16 = codec::UpdateCrc(codec::kCrcInitial, buffer);
            slot.member.packing_type = codec::kPackStored | codec::kCrcCheckFlag;
            slot.member.data = std::move(buffer);
            buffer = {};
        } else if (ok && !EncodeMember(buffer, f.method, slot.member, slot.error, told)) {
            slot.error = f.source + ": " + slot.error;
            ok = false;
        }
        slot.failed = !ok;
        if (buffer.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(buffer);
        return ok;
    };
    auto one_by_one = [&] {
        Slot slot;
        std::vector<uint8_t> buffer;
        for (size_t i = 0; i < n; ++i) {
            const std::string& name = manifest.files[i].name;
            progress.Show(name, i + 1, n);
            slot = Slot{};
            EncodeProgress told;
            if (progress.on && manifest.files[i].source_bytes >= kProgressStepBytes) {
                told = [&, shown_step = std::optional<EncodeStep>(), shown = uint64_t{0}](
                           EncodeStep step, uint64_t bytes) mutable {
                    if (step == shown_step && bytes < shown + kProgressStepBytes) return;
                    shown_step = step;
                    shown = bytes;
                    progress.ShowStep(name, i + 1, n, step, bytes, manifest.files[i].source_bytes);
                };
            }
            if (!encode(i, slot, buffer, told)) {
                progress.Done();
                error = slot.error;
                return false;
            }
            write(i, slot.member, slot.modified);
            progress.done_bytes += manifest.files[i].source_bytes;
        }
        progress.Done();
        return true;
    };
    if (threads <= 1 || n <= 1) return one_by_one();

    // Member i lives in slot i % kMaxMembersInFlight from its start until it is written.
    // Everything below is under mutex.
    std::vector<Slot> slots(std::min(n, kMaxMembersInFlight));
    std::vector<LiveStep> live(progress.on ? slots.size() : 0);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;     // the first member not started
    size_t written = 0;  // members handed to write
    bool stop = false;
    uint64_t in_flight = 0;  // source bytes of the members started and not yet written
    auto work = [&] {
        std::vector<uint8_t> buffer;
        std::unique_lock lock(mutex);
        while (!stop && next < n) {
            const size_t i = next;
            const uint64_t size = manifest.files[i].source_bytes;
            if (i >= written + slots.size() ||
                (in_flight != 0 && in_flight + size > kEncodeBudgetBytes)) {
                changed.wait(lock);
                continue;
            }
            ++next;
            in_flight += size;
            Slot& slot = slots[i % slots.size()];
            lock.unlock();
            EncodeProgress told;
            if (!live.empty()) {
                told = [&step = live[i % live.size()]](EncodeStep which, uint64_t bytes) {
                    step.step = static_cast<uint8_t>(which);
                    step.bytes = bytes;
                };
            }
            const bool ok = encode(i, slot, buffer, told);
            lock.lock();
            slot.done = true;
            stop = stop || !ok;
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
        const std::string& name = manifest.files[i].name;
        progress.Show(name, i + 1, n);
        Slot& slot = slots[i % slots.size()];
        {
            // While the member is encoded, its step shows as its worker tells it.
            std::unique_lock lock(mutex);
            while (!changed.wait_for(lock, kProgressLook, [&] { return slot.done; })) {
                if (live.empty() || manifest.files[i].source_bytes < kProgressStepBytes) continue;
                const LiveStep& step = live[i % live.size()];
                progress.ShowStep(name, i + 1, n, static_cast<EncodeStep>(step.step.load()),
                                  step.bytes, manifest.files[i].source_bytes);
            }
        }
        if (slot.failed) {
            error = slot.error;
            ok = false;
            break;
        }
        write(i, slot.member, slot.modified);
        progress.done_bytes += manifest.files[i].source_bytes;
        slot = Slot{};
        std::lock_guard lock(mutex);
        ++written;
        in_flight -= manifest.files[i].source_bytes;
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (auto& t : pool) t.join();
    progress.Done();
    return ok;
}

std::string DiskIdText(const codec::ProductRecord& product, const std::string& disk_name) {
    return product.product_name + "\r\n" + product.version_text + "\r\n" + disk_name + "\r\n";
}

// Quotes and backslashes get a backslash in front, so a label A"B is written as "A\"B".
std::string TomlString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

namespace {

MemberFacts FactsOf(const EncodedMember& m) {
    MemberFacts facts;
    facts.packing_type = m.packing_type;
    facts.original_size = m.original_size;
    facts.packed_size = static_cast<uint32_t>(m.data.size());
    facts.crc16 = m.crc16;
    return facts;
}

std::vector<uint64_t> PackedSizes(std::span<const EncodedMember> members) {
    std::vector<uint64_t> sizes;
    sizes.reserve(members.size());
    for (const auto& m : members) sizes.push_back(m.data.size());
    return sizes;
}

}  // namespace

codec::CatalogueImage CatalogueRecords(const Manifest& manifest,
                                       std::span<const EncodedMember> members) {
    std::vector<MemberFacts> facts;
    facts.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        facts.push_back(FactsOf(members[i]));
        if (i < manifest.files.size()) {
            DosDateTimeOf(manifest.files[i].source, facts.back().dos_date, facts.back().dos_time);
        }
    }
    return CatalogueRecords(manifest, facts);
}

codec::CatalogueImage CatalogueRecords(const Manifest& manifest,
                                       std::span<const MemberFacts> members) {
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
        r.compressed_size = members[i].packed_size;
        r.dos_date = members[i].dos_date;
        r.dos_time = members[i].dos_time;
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
    return PlanSinglePackage(std::move(catalogue), PackedSizes(members), installer_bytes,
                             script_block_bytes, plan, error);
}

bool PlanSinglePackage(codec::CatalogueImage catalogue, std::span<const uint64_t> members,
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
        offset += members[i];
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
    return PlanDiskettes(std::move(catalogue), PackedSizes(members), set, installer_bytes,
                         script_block_bytes, plan, error);
}

bool PlanDiskettes(codec::CatalogueImage catalogue, std::span<const uint64_t> sizes,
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
bool WriteDiskettes(const PackagePlan& plan, const PackageFront& front, OutputFile& spool,
                    const ManifestMedia& set, const fs::path& output, std::string& error) {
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

    // The spool holds the member data as one stream, cut into the parts in order.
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
        const auto trailer_bytes = plan.trailer.store();
        const fs::path part_file = folder / codec::PartFileName(set.base_name, part);
        auto write_part = [&](OutputFile& out) {
            spool.CopyTo(stream_pos, length, out);
            if (disk == 0) {
                out.Write(catalogue);
                out.Write(trailer_bytes);
            }
        };
        if (!WriteFileWith(part_file, false, write_part, error)) return false;
        if (!spool.ok()) {
            error = "cannot read the member data back from its temporary file";
            return false;
        }
        stream_pos += length;
    }

    const std::string toml = MediaProfileText(set);
    const std::vector<std::span<const uint8_t>> toml_chunk = {TextBytes(toml)};
    return WriteWholeFile(output / kMediaProfileName, toml_chunk, false, error);
}

}  // namespace

void ReportBuild(const PackagePlan& plan, std::span<const EncodedMember> members,
                 const Manifest& manifest, const fs::path& output, std::ostream& out) {
    std::vector<MemberFacts> facts;
    facts.reserve(members.size());
    for (const auto& m : members) facts.push_back(FactsOf(m));
    ReportBuild(plan, facts, manifest, output, out);
}

void ReportBuild(const PackagePlan& plan, std::span<const MemberFacts> members,
                 const Manifest& manifest, const fs::path& output, std::ostream& out) {
    uint64_t original_total = 0;
    uint64_t packed_total = 0;
    for (const auto& m : members) {
        original_total += m.original_size;
        packed_total += m.packed_size;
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

namespace {

// The cores this process may run on (a pinned build encodes on one thread).
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Where the spool of a diskette set goes, on the file system the diskettes are written to:
// the set's folder when it exists, else the nearest folder that exists on the way to it.
fs::path SpoolFolder(const fs::path& output) {
    std::error_code ec;
    if (fs::is_directory(output, ec)) return output;
    fs::path folder = output.parent_path();
    while (!folder.empty() && !fs::is_directory(folder, ec)) folder = folder.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

bool BuildPackage(const Manifest& manifest, const BuildOptions& options, std::ostream& out,
                  std::ostream& err, std::string& error) {
    PackageFront front;
    if (!ReadFront(manifest, options, front, error)) return false;

    // Member data goes out as it is encoded: a package into its temporary file after the
    // installer, the script and the library header; a diskette set into the spool. A failure
    // to create or write either is reported after the encoding errors and the plan's.
    const bool single = !manifest.media;
    const fs::path temp = TempPathOf(options.output);
    OutputFile sink;
    const bool sink_made =
        single ? sink.Create(temp) : sink.CreateUnnamed(SpoolFolder(options.output));
    std::error_code ignored;
    auto discard = [&] {
        sink.Close();
        if (single && sink_made) fs::remove(temp, ignored);
    };
    if (single) {
        sink.Write(front.installer);
        sink.Write(front.script_block);
        sink.Write(codec::BlockHeader(codec::kLibraryBlockName));
    }

    std::vector<MemberFacts> facts(manifest.files.size());
    auto write = [&](size_t i, EncodedMember& m, std::time_t modified) {
        facts[i] = FactsOf(m);
        DosDateTimeAt(modified, facts[i].dos_date, facts[i].dos_time);
        // A package past the trailer's positions is refused by the plan: nothing more is
        // written.
        if (!single || sink.size() + m.data.size() <= kMaxPackageBytes) sink.Write(m.data);
        std::vector<uint8_t>().swap(m.data);
    };
    Progress progress{err, options.show_progress};
    for (const ManifestFile& f : manifest.files) progress.total_bytes += f.source_bytes;
    const unsigned threads =
        options.threads != 0 ? options.threads : std::min(kMaxEncodeThreads, UsableCores());
    if (!EncodeMembers(manifest, threads, progress, write, error)) {
        discard();
        return false;
    }

    std::vector<uint64_t> sizes;
    sizes.reserve(facts.size());
    for (const auto& f : facts) sizes.push_back(f.packed_size);
    codec::CatalogueImage catalogue = CatalogueRecords(manifest, facts);
    PackagePlan plan;
    if (single) {
        if (!PlanSinglePackage(std::move(catalogue), sizes, front.installer.size(),
                               front.script_block.size(), plan, error)) {
            discard();
            return false;
        }
        if (!sink_made) {
            error = "cannot create " + options.output.string() + " (" + sink.Reason() + ")";
            return false;
        }
        sink.Write(codec::StoreCatalogue(plan.catalogue));
        sink.Write(plan.trailer.store());
        if (!FinishFile(sink, temp, options.output, true, error)) return false;
    } else {
        if (!PlanDiskettes(std::move(catalogue), sizes, *manifest.media, front.installer.size(),
                           front.script_block.size(), plan, error)) {
            return false;
        }
        if (!sink_made || !sink.ok()) {
            error = "cannot write the member data to a temporary file in " +
                    SpoolFolder(options.output).string() + " (" + sink.Reason() + ")";
            return false;
        }
        if (!WriteDiskettes(plan, front, sink, *manifest.media, options.output, error)) {
            return false;
        }
    }
    ReportBuild(plan, facts, manifest, options.output, out);
    return true;
}

}  // namespace kvx::pack
