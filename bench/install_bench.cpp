// The installation benchmark: the benchmark corpus packed into a package (window method,
// and auto), installed by GETQUEDFILES onto a fixed drive of a machine profile, headless,
// quietly and with the progress display; beside it `tar -xzf` of the same files packed by
// `tar -czf` (gzip -9) and `unzip -q` of `zip -9`, each into an empty folder. Then 1,000
// and 10,000 files of the same size, to show how the time grows with the number of files.
// Times are wall clock of the best of three runs taken in turn, the package build and the
// emptying of the destinations not counted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/corpus.h"
#include "commands/command_table.h"
#include "engine/installer.h"
#include "library/codec/package_layout.h"
#include "pack/commands.h"

namespace kvx::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;
constexpr size_t kFilesPerDirectory = 100;
constexpr size_t kSmallFileBytes = 4096;

struct FileSet {
    std::string name;
    std::vector<Bytes> files;
    size_t bytes = 0;
};

void WriteBytes(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// Room for the widest size_t a format below can print.
constexpr size_t kNameBufferChars = 32;

std::string FileName(size_t i) {
    char name[kNameBufferChars];
    std::snprintf(name, sizeof name, "F%07zu.DAT", i);
    return name;
}

std::string DirectoryName(size_t i) {
    char name[kNameBufferChars];
    std::snprintf(name, sizeof name, "D%03zu", i / kFilesPerDirectory);
    return name;
}

// The source files as the peers see them: D000/F0000000.DAT, ...
void WriteSources(const FileSet& set, const fs::path& dir) {
    for (size_t i = 0; i < set.files.size(); ++i)
        WriteBytes(dir / DirectoryName(i) / FileName(i), set.files[i]);
}

// A timed job: prepare (not timed) empties its destination, work is timed.
struct Job {
    std::function<void()> prepare;
    std::function<void()> work;
    double* best_s;
    uint64_t* allocations = nullptr;  // made by the last run of work, when wanted
};

// Every job kRuns times, the jobs in turn within each round, so that a change in the
// machine's load falls on all of them alike; each keeps its best time. Each run writes
// into a destination emptied before its clock starts (removing the files of the run before
// is not timed, for any job).
void RunRounds(const std::vector<Job>& jobs) {
    for (const Job& job : jobs) *job.best_s = 1e100;
    for (int r = 0; r < kRuns; ++r) {
        for (const Job& job : jobs) {
            job.prepare();
            const uint64_t allocated = AllocationCount();
            const auto start = std::chrono::steady_clock::now();
            job.work();
            const auto end = std::chrono::steady_clock::now();
            if (job.allocations != nullptr) *job.allocations = AllocationCount() - allocated;
            *job.best_s = std::min(*job.best_s, std::chrono::duration<double>(end - start).count());
        }
    }
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Packs the set with the method; returns the package.
fs::path BuildPackage(const FileSet& set, const fs::path& dir, const std::string& method) {
    std::ostringstream manifest;
    manifest << "[product]\nname = \"Bench\"\nversion = \"1\"\n\n";
    const size_t directories = (set.files.size() + kFilesPerDirectory - 1) / kFilesPerDirectory;
    for (size_t d = 0; d < directories; ++d)
        manifest << "[[directory]]\nname = \"" << DirectoryName(d * kFilesPerDirectory) << "\"\n";
    for (size_t i = 0; i < set.files.size(); ++i) {
        manifest << "[[file]]\nsource = \"src/" << DirectoryName(i) << "/" << FileName(i)
                 << "\"\nname = \"" << FileName(i) << "\"\nmethod = \"" << method
                 << "\"\ndirectory = \"" << DirectoryName(i) << "\"\n";
    }
    std::ofstream(dir / "bench.toml") << manifest.str();
    const auto blank = codec::BlankTrailer().store();
    Bytes installer = {'M', 'Z'};
    installer.resize(512, 0);
    installer.insert(installer.end(), blank.begin(), blank.end());
    WriteBytes(dir / "korvanex", installer);
    std::ostringstream out, err;
    pack::PackContext context;
    context.self = dir / "korvanex-pack";
    const fs::path package = dir / "install" / "SETUP.EXE";
    fs::create_directories(package.parent_path());
    const int status = pack::RunPack({"build", (dir / "bench.toml").string(), "-o",
                                      package.string(), "--installer", (dir / "korvanex").string()},
                                     context, out, err);
    if (status != pack::kExitOk) {
        std::fprintf(stderr, "packing failed: %s\n", err.str().c_str());
        std::exit(1);
    }
    return package;
}

void EmptyFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// The installation's script: everything queued, installed into C:\OUT.
void WriteScript(const fs::path& dir, const std::string& options) {
    std::ofstream(dir / "install" / "BENCH.INF")
        << "[INSTALLATIONDIRECTORY] := C:\\OUT\r\nQUEALLFILES\r\nGETQUEDFILES " << options
        << "\r\n";
}

// One installation run into drive_c (emptied and the script written before, untimed).
bool Install(const fs::path& dir, const fs::path& package) {
    InstallerOptions o;
    o.command_table = CommandTable();
    o.headless = true;
    o.machine_file = dir / "machine.toml";
    o.installer_file = package;
    o.dos_arguments = {"BENCH.INF"};
    std::ostringstream out, err;
    o.out = &out;
    o.err = &err;
    const int status = RunInstaller(o);
    if (status != 0)
        std::fprintf(stderr, "installation failed (%d): %s\n", status, err.str().c_str());
    return status == 0;
}

struct Figures {
    double quiet_s = 0;
    double shown_s = 0;
    double auto_s = 0;
    double tar_s = 0;
    double unzip_s = 0;
    uint64_t quiet_allocations = 0;  // by one QUIETLY installation, from start to end
    uint64_t shown_allocations = 0;  // the same with the progress display
};

double MBps(size_t bytes, double s) {
    return s > 0 ? bytes / s / 1e6 : 0;
}

Figures Measure(const FileSet& set, bool with_auto) {
    const fs::path dir = fs::temp_directory_path() / ("kvx-install-bench-" + set.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteSources(set, dir / "src");
    std::ofstream(dir / "machine.toml") << "[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n\n"
                                           "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n";
    Figures f;
    const fs::path window = BuildPackage(set, dir, "window");
    const fs::path automatic = with_auto ? BuildPackage(set, dir, "auto") : fs::path();
    const bool tar =
        Shell("cd " + Quote(dir / "src") + " && tar -cf - . | gzip -9 > ../files.tar.gz");
    const bool zip = Shell("cd " + Quote(dir / "src") + " && zip -9 -q -r ../files.zip .");
    auto install = [&](const std::string& options) {
        return [&dir, options] {
            EmptyFolder(dir / "drive_c");
            WriteScript(dir, options);
        };
    };
    std::vector<Job> jobs = {
        {install("QUIETLY"), [&] { Install(dir, window); }, &f.quiet_s, &f.quiet_allocations},
        {install(""), [&] { Install(dir, window); }, &f.shown_s, &f.shown_allocations},
    };
    if (with_auto)
        jobs.push_back({install("QUIETLY"), [&] { Install(dir, automatic); }, &f.auto_s});
    if (tar) {
        jobs.push_back({[&] { EmptyFolder(dir / "tar"); },
                        [&] {
                            Shell("tar -xzf " + Quote(dir / "files.tar.gz") + " -C " +
                                  Quote(dir / "tar"));
                        },
                        &f.tar_s});
    }
    if (zip) {
        jobs.push_back(
            {[&] { EmptyFolder(dir / "unzip"); },
             [&] { Shell("unzip -q " + Quote(dir / "files.zip") + " -d " + Quote(dir / "unzip")); },
             &f.unzip_s});
    }
    RunRounds(jobs);
    if (!tar) f.tar_s = 0;
    if (!zip) f.unzip_s = 0;
    fs::remove_all(dir);
    return f;
}

// n files of (at most) 4096 bytes cut from the corpus in order.
FileSet SmallFiles(const std::vector<Member>& corpus, size_t n) {
    FileSet set;
    set.name = std::to_string(n);
    // Once the corpus is used up the pieces are cut from its start again.
    for (size_t before = ~size_t{0}; set.files.size() < n && set.files.size() != before;) {
        before = set.files.size();
        for (const Member& m : corpus) {
            for (size_t at = 0; at < m.data.size() && set.files.size() < n; at += kSmallFileBytes) {
                const size_t len = std::min(kSmallFileBytes, m.data.size() - at);
                set.files.emplace_back(m.data.begin() + static_cast<long>(at),
                                       m.data.begin() + static_cast<long>(at + len));
                set.bytes += len;
            }
            if (set.files.size() >= n) break;
        }
    }
    return set;
}

}  // namespace
}  // namespace kvx::bench

int main(int argc, char** argv) {
    using namespace kvx::bench;
    // "--files N": only the installation of N small files, for a profiler.
    if (argc == 3 && std::string(argv[1]) == "--files") {
        const size_t n = std::strtoul(argv[2], nullptr, 10);
        const FileSet set = SmallFiles(BuildCorpus(CorpusLimits{}), n);
        const Figures f = Measure(set, false);
        std::printf(
            "%zu files: quietly %.3f s, shown %.3f s, tar -xzf %.3f s, unzip -q %.3f s, "
            "%llu allocations quietly, %llu shown\n",
            set.files.size(), f.quiet_s, f.shown_s, f.tar_s, f.unzip_s,
            static_cast<unsigned long long>(f.quiet_allocations),
            static_cast<unsigned long long>(f.shown_allocations));
        return 0;
    }
    const std::vector<Member> corpus = BuildCorpus(CorpusLimits{});
    FileSet whole;
    whole.name = "corpus";
    for (const Member& m : corpus) {
        whole.files.push_back(m.data);
        whole.bytes += m.data.size();
    }
    std::printf("corpus: %zu files, %.1f MB\n", whole.files.size(), whole.bytes / 1e6);
    std::fflush(stdout);
    const Figures c = Measure(whole, true);
    std::printf("\nInstallation of the corpus (MB/s of installed bytes, best of %d)\n", kRuns);
    std::printf("  GETQUEDFILES QUIETLY, window     %8.1f MB/s\n", MBps(whole.bytes, c.quiet_s));
    std::printf("  GETQUEDFILES shown, window       %8.1f MB/s\n", MBps(whole.bytes, c.shown_s));
    std::printf("  GETQUEDFILES QUIETLY, auto       %8.1f MB/s\n", MBps(whole.bytes, c.auto_s));
    std::printf("  tar -xzf (gzip -9)               %8.1f MB/s\n", MBps(whole.bytes, c.tar_s));
    std::printf("  unzip -q (zip -9)                %8.1f MB/s\n", MBps(whole.bytes, c.unzip_s));
    if (c.tar_s > 0)
        std::printf("  installing / tar -xzf time       %8.2f (window), %.2f (auto)\n",
                    c.quiet_s / c.tar_s, c.auto_s / c.tar_s);
    if (c.unzip_s > 0)
        std::printf("  installing / unzip -q time       %8.2f (window)\n", c.quiet_s / c.unzip_s);
    std::fflush(stdout);

    const FileSet thousand = SmallFiles(corpus, 1000);
    const FileSet ten_thousand = SmallFiles(corpus, 10000);
    const Figures a = Measure(thousand, false);
    const Figures b = Measure(ten_thousand, false);
    std::printf("\nInstallation time by number of files (4096-byte files, window; seconds)\n");
    std::printf("  %6s  %9s  %9s  %9s  %9s  %9s  %9s\n", "files", "QUIETLY", "shown", "tar -xzf",
                "unzip -q", "/ tar", "/ unzip");
    for (const auto* s : {&thousand, &ten_thousand}) {
        const Figures& f = s == &thousand ? a : b;
        std::printf("  %6zu  %9.3f  %9.3f  %9.3f  %9.3f  %9.2f  %9.2f\n", s->files.size(),
                    f.quiet_s, f.shown_s, f.tar_s, f.unzip_s, f.tar_s > 0 ? f.quiet_s / f.tar_s : 0,
                    f.unzip_s > 0 ? f.quiet_s / f.unzip_s : 0);
    }
    std::printf("  MB/s at %zu files: QUIETLY %.1f, tar -xzf %.1f, unzip -q %.1f\n",
                ten_thousand.files.size(), MBps(ten_thousand.bytes, b.quiet_s),
                MBps(ten_thousand.bytes, b.tar_s), MBps(ten_thousand.bytes, b.unzip_s));
    const auto more = static_cast<double>(ten_thousand.files.size() - thousand.files.size());
    std::printf(
        "  allocations by one installation: %llu (%zu files), %llu (%zu files): %.2f a file\n",
        static_cast<unsigned long long>(a.quiet_allocations), thousand.files.size(),
        static_cast<unsigned long long>(b.quiet_allocations), ten_thousand.files.size(),
        (static_cast<double>(b.quiet_allocations) - static_cast<double>(a.quiet_allocations)) /
            more);
    std::printf(
        "  the same shown: %llu (%zu files), %llu (%zu files): %.2f a file\n",
        static_cast<unsigned long long>(a.shown_allocations), thousand.files.size(),
        static_cast<unsigned long long>(b.shown_allocations), ten_thousand.files.size(),
        (static_cast<double>(b.shown_allocations) - static_cast<double>(a.shown_allocations)) /
            more);
    std::printf(
        "  time ratio %zu / %zu files: QUIETLY %.2f, shown %.2f, tar -xzf %.2f (linear: %.1f)\n",
        ten_thousand.files.size(), thousand.files.size(), b.quiet_s / a.quiet_s,
        b.shown_s / a.shown_s, b.tar_s / a.tar_s,
        static_cast<double>(ten_thousand.files.size()) / thousand.files.size());
    return 0;
}
