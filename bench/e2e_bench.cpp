// korvanex_e2e_bench: korvanex-pack's build, list, test and extract as whole runs, side by
// side with tar, gzip and zip over the same files. The corpora are built once into the
// bench's own folder from files on this machine: a tree of C headers and shared libraries,
// and generated products of many small files. Every job runs as its own process (pinned to
// one core where the table says so) and is measured with wait4: wall time, CPU time (user
// plus system, children included) and peak resident memory.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The tree corpus: every other header under /usr/include and the first shared libraries of
// the system's library folder, as the measurements used.
constexpr const char* kHeaderRoot = "/usr/include";
// BuildTree walks this folder recursively but keeps only the libraries that lie directly in it.
constexpr const char* kLibraryRoot = "/usr/lib/x86_64-linux-gnu";
constexpr size_t kHeaderStride = 2;
constexpr size_t kLibraryCount = 36;
// An error from file_size returns the largest uintmax_t, which is above this limit too, so a
// library whose size cannot be read is passed over.
constexpr uintmax_t kMaxLibraryBytes = uintmax_t{8} << 20;
// Generated products: files of kGeneratedMinBytes up to kGeneratedMinBytes +
// kGeneratedSpreadBytes, cut from the headers, kFilesPerFolder to a folder.
constexpr size_t kGeneratedMinBytes = 512;
// Used as a modulus, so the added part runs from 0 to 7679 and the largest generated file has 512
// + 7679 = 8191 bytes.
constexpr size_t kGeneratedSpreadBytes = 7680;
constexpr size_t kFilesPerFolder = 100;
// Members per catalogue directory in the manifests.
constexpr size_t kMembersPerDirectory = 500;
// Runs of each installer start-up job, at least.
constexpr int kStartUpReps = 10;
// The diskette size of the diskette-set job.
constexpr uint64_t kDisketteBytes = 1457664;

// Settings of one run. main fills in the paths and the core before it reads the command line, so
// an argument overrides them.
struct Options {
    fs::path work;
    fs::path pack;
    fs::path before;  // a second korvanex-pack whose jobs run beside (rows "(before)")
    fs::path installer;
    int reps = 3;
    int slow_reps = 1;  // pinned builds of the tree, which take tens of seconds
    // A negative value leaves the jobs unpinned, since RunOnce sets the affinity only for cpu >=
    // 0. main replaces it with the result of LastAllowedCpu.
    int cpu = -1;
    std::vector<size_t> sizes = {1000, 10000, 50000};
    bool tree = true;
};

// A default Measure has ok == false, so returning Measure{} is how a failed job is reported.
struct Measure {
    double wall = 0;  // seconds, best run
    double cpu = 0;   // seconds of that run
    // The highest peak of the runs, which may come from another run than wall and cpu.
    double rss_mb = 0;
    bool ok = false;
};

// 2 s and 500000 us give 2.5.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// GNU time reports the peak memory of the job alone: a child forked from this process
// would start with this process's resident pages as its peak.
constexpr const char* kTimeProgram = "/usr/bin/time";

// Runs argv once; cpu >= 0 pins the process (and what it starts) to that core.
Measure RunOnce(const std::vector<std::string>& job, int cpu, const fs::path& cwd) {
    Measure m;
    // One report path for the whole process, used again by each run. The process id in the name
    // keeps two benches running at once from reading each other's figures.
    static const fs::path report =
        fs::temp_directory_path() / ("korvanex-e2e-" + std::to_string(::getpid()) + ".time");
    // Without GNU time the job runs directly and the peak comes from wait4's usage instead.
    const bool timed = ::access(kTimeProgram, X_OK) == 0;
    std::vector<std::string> argv;
    // %M is the peak resident size in KiB. -o sends it to a file, because the child's stderr goes
    // to /dev/null.
    if (timed) argv = {kTimeProgram, "-f", "%M", "-o", report.string()};
    argv.insert(argv.end(), job.begin(), job.end());
    // The clock starts before fork, so process creation and program start-up count in the wall
    // time of every job alike.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return m;
    if (pid == 0) {
        // The affinity is set before exec and is inherited, so a shell pipeline started here
        // shares the one core among its processes.
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            ::sched_setaffinity(0, sizeof set, &set);
        }
        // 127 is also the shell's code for a command it cannot run; here it makes ok false. _exit
        // skips the exit handlers and stdio buffers the child has copied from the bench.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        // The job's output is dropped so that the speed of a terminal does not enter the timing.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        // execvp wants an array of pointers ending in null. The pointers refer to the strings in
        // argv, which live until exec replaces the process.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The usage covers the child and the descendants it has waited for, so the job is counted
    // although GNU time stands between it and the bench.
    m.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB.
    m.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A job ended by a signal fails the WIFEXITED test and counts as failed, as a nonzero exit
    // code does.
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (timed) {
        // time writes "Command exited with non-zero status N" before the figure on failure.
        std::ifstream in(report);
        // The figure is the last line that is not empty, whether or not a message precedes it.
        std::string line, last;
        while (std::getline(in, line)) {
            if (!line.empty()) last = line;
        }
        // Only a line of digits reaches stod; otherwise the figure from wait4 stays. 20480 becomes
        // 20.0 MB.
        if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) {
            m.rss_mb = std::stod(last) / 1024.0;
        }
    }
    return m;
}

// The best of reps runs; before runs each time first (folders to empty, not timed).
Measure Run(const std::vector<std::string>& argv, int reps, int cpu,
            const std::function<void()>& before = {}, bool expect_ok = true,
            const fs::path& cwd = {}) {
    // With reps of 0 the loop does not run and the result is a failed Measure.
    Measure best;
    for (int r = 0; r < reps; ++r) {
        if (before) before();
        Measure m = RunOnce(argv, cpu, cwd);
        // A job meant to fail passes expect_ok = false, and then a zero exit is the unexpected
        // one. A single unexpected exit discards the earlier runs as well.
        if (m.ok != expect_ok) {
            std::cerr << "e2e: unexpected exit of";
            for (const auto& a : argv) std::cerr << ' ' << a;
            std::cerr << "\n";
            return Measure{};
        }
        // From here ok means that the job ended as expected, so a build that was meant to stop is
        // not shown as failed.
        m.ok = true;
        // Time comes from the fastest run, memory from the highest peak: runs of 1.2 s with 30 MB
        // and 1.0 s with 28 MB give 1.0 s with 30 MB.
        if (r == 0 || m.wall < best.wall) {
            const double rss = std::max(best.rss_mb, m.rss_mb);
            best = m;
            best.rss_mb = rss;
        } else {
            best.rss_mb = std::max(best.rss_mb, m.rss_mb);
        }
    }
    return best;
}

// Lists files in sorted order, because directory iteration has no fixed one and both the corpus
// choice and the manifests depend on it. symlink_status looks at the link itself, so symbolic
// links are left out. An error in the walk ends it with the files found so far.
std::vector<fs::path> RegularFilesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (fs::is_regular_file(it->symlink_status(sec)) && !sec) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

uintmax_t TotalBytes(const std::vector<fs::path>& files) {
    uintmax_t total = 0;
    std::error_code ec;
    for (const auto& f : files) total += fs::file_size(f, ec);
    return total;
}

// The corpus folder's files, built on the first run and kept; the files are listed in a
// fixed order.
std::vector<fs::path> BuildTree(const fs::path& folder) {
    // The marker is written last, so a build that was interrupted has none and starts again from
    // an empty folder. Once it exists the folder is used as it is: a change to the corpus
    // constants takes effect only after the folder is removed.
    const fs::path done = folder / ".complete";
    if (!fs::exists(done)) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        const auto headers = RegularFilesUnder(kHeaderRoot);
        for (size_t i = 0; i < headers.size(); i += kHeaderStride) {
            // The path below the header root is kept, so headers of the same name in different
            // folders do not overwrite each other.
            const fs::path target = folder / "include" / fs::relative(headers[i], kHeaderRoot);
            fs::create_directories(target.parent_path());
            // The error code keeps a failed copy from throwing; that header is then missing from
            // the corpus.
            std::error_code ec;
            fs::copy_file(headers[i], target, ec);
        }
        size_t libraries = 0;
        for (const auto& lib : RegularFilesUnder(kLibraryRoot)) {
            // Matching .so anywhere in the name takes versioned names such as libfoo.so.6 as well
            // as plain ones.
            const std::string name = lib.filename().string();
            std::error_code ec;
            if (lib.parent_path() != kLibraryRoot || name.find(".so") == std::string::npos ||
                fs::file_size(lib, ec) > kMaxLibraryBytes) {
                continue;
            }
            fs::create_directories(folder / "lib");
            fs::copy_file(lib, folder / "lib" / name, ec);
            if (++libraries == kLibraryCount) break;
        }
        std::ofstream(done) << "complete\n";
    }
    // The list is read back from the folder, so the first run and later ones get it in the same
    // way. The erase takes the marker out of the list and leaves it on disk.
    auto files = RegularFilesUnder(folder);
    std::erase(files, done);
    return files;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// count generated files whose bytes are cut in turn from the tree's headers.
std::vector<fs::path> BuildGenerated(const fs::path& folder, size_t count,
                                     const std::vector<fs::path>& tree) {
    // Same marker rule as in BuildTree: an unfinished folder is built anew, a finished one is
    // kept.
    const fs::path done = folder / ".complete";
    if (!fs::exists(done)) {
        fs::remove_all(folder);
        std::vector<uint8_t> text;
        for (const auto& f : tree) {
            if (f.extension() != ".h") continue;
            const auto bytes = ReadAll(f);
            text.insert(text.end(), bytes.begin(), bytes.end());
            // The check follows the insert, so the pool ends with the whole header that takes it
            // past 16 MiB.
            if (text.size() > (size_t{16} << 20)) break;
        }
        size_t pos = 0;
        // The fixed seed gives the same file sizes on every machine.
        uint32_t seed = 12345;
        for (size_t i = 0; i < count; ++i) {
            // A linear congruential step that relies on uint32_t wrapping at 2^32. The low bits of
            // such a generator repeat quickly, so the size is taken from bit 8 upwards. The first
            // step gives 3554416254; shifted it is 13884438, modulo 7680 it is 6678, and the first
            // file has 512 + 6678 = 7190 bytes.
            seed = seed * 1103515245u + 12345u;
            const size_t size = kGeneratedMinBytes + (seed >> 8) % kGeneratedSpreadBytes;
            // A cut that would pass the end of the pool starts again at its beginning. At about
            // 4350 bytes a file, 1000 files need some 4 MB, while 50000 need over 200 MB and go
            // round the pool many times.
            if (pos + size > text.size()) pos = 0;
            char dir[32], name[32];
            // File 12345 becomes g0123/f012345.txt. The leading zeros make the sorted order of the
            // paths the order of the numbers.
            std::snprintf(dir, sizeof dir, "g%04zu", i / kFilesPerFolder);
            std::snprintf(name, sizeof name, "f%06zu.txt", i);
            fs::create_directories(folder / dir);
            std::ofstream out(folder / dir / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(text.data() + pos),
                      static_cast<std::streamsize>(size));
            pos += size;
        }
        std::ofstream(done) << "complete\n";
    }
    auto files = RegularFilesUnder(folder);
    std::erase(files, done);
    return files;
}

// A manifest of every file with generated 8.3 names, kMembersPerDirectory to a directory;
// disks > 0 makes it a diskette set; duplicate_last repeats the last member, so that the
// build stops once the whole manifest is checked.
std::string ManifestText(const std::vector<fs::path>& files, const std::string& method, int disks,
                         bool duplicate_last = false) {
    std::ostringstream m;
    m << "[product]\nname = \"Bench\"\nversion = \"1\"\n";
    if (disks > 0) {
        // StartUp and the other plain builds use manifests without this section. The base name
        // returns in the path of the first diskette that Pack opens, so the two must change
        // together.
        m << "[media]\nbase_name = \"BENCH\"\ncapacity = " << kDisketteBytes << "\n";
        for (int d = 1; d <= disks; ++d) m << "[[media.disk]]\nname = \"Disk " << d << "\"\n";
    }
    const size_t n = files.size() + (duplicate_last ? 1 : 0);
    for (size_t i = 0; i < n; ++i) {
        // With duplicate_last the loop runs one step too many and min holds k at the last index:
        // three files give 0, 1, 2, 2, so the last two entries agree in source, name and
        // directory.
        const size_t k = std::min(i, files.size() - 1);
        char name[32];
        // F and seven digits fill the eight characters of the base name, as in F0001234.DAT; that
        // member goes to directory D2, since 1234 / 500 is 2.
        std::snprintf(name, sizeof name, "F%07zu.DAT", k);
        m << "[[file]]\nsource = \"" << files[k].string() << "\"\nname = \"" << name
          << "\"\nmethod = \"" << method << "\"\ndirectory = \"D" << k / kMembersPerDirectory
          << "\"\n";
    }
    return m.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on file before
// the next job starts.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Takes a folder too, because a diskette set is written as one; its size is the sum of its files.
// A missing output gives 0, which the table shows as blank.
uintmax_t SizeOf(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        uintmax_t total = 0;
        for (const auto& f : RegularFilesUnder(path)) total += fs::file_size(f, ec);
        return total;
    }
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Print finds rows by the exact text of corpus and job, so renaming a job in Pack, Peers or
// StartUp needs the same change there, or its ratio turns into n/a.
struct Row {
    std::string corpus;
    std::string job;
    Measure m;
    uintmax_t bytes = 0;  // what the job wrote, 0 = nothing to show
};

// Runs the jobs and keeps their results. Corpus measures one corpus through Peers and Pack, which
// add rows as they go, and Print then reads the rows. Count has to be called for a corpus before
// Print, because the figures per file divide by it.
class Bench {
  public:
    explicit Bench(Options options) : o_(std::move(options)) {}

    // full selects the longer set of jobs: pinned builds, the window and lzw methods and the
    // diskette set. Without it the installer start-up is measured instead.
    void Corpus(const std::string& name, const std::vector<fs::path>& files, const fs::path& root,
                bool full) {
        const fs::path out = o_.work / ("out-" + name);
        // Outputs of an earlier bench run are removed, so a size in the table cannot come from an
        // old file. The folder lies beside the corpus, not in it, which keeps the archives out of
        // what tar and zip read.
        fs::remove_all(out);
        fs::create_directories(out);
        std::cout << "corpus " << name << ": " << files.size() << " files, " << TotalBytes(files)
                  << " bytes" << std::endl;
        Peers(name, root, out, full);
        Pack(name, files, out, full);
    }

    // Prints the table first, then the ratios and the costs per file. It relies on rows_ and
    // files_ being complete.
    void Print() const {
        std::printf("\n%-8s %-40s %9s %9s %9s %12s\n", "corpus", "job", "wall s", "CPU s",
                    "peak MB", "bytes");
        for (const Row& r : rows_) {
            if (!r.m.ok) {
                std::printf("%-8s %-40s %9s\n", r.corpus.c_str(), r.job.c_str(), "failed");
                continue;
            }
            std::printf("%-8s %-40s %9.3f %9.3f %9.1f %12s\n", r.corpus.c_str(), r.job.c_str(),
                        r.m.wall, r.m.cpu, r.m.rss_mb,
                        r.bytes ? std::to_string(r.bytes).c_str() : "");
        }
        std::printf("\nGoals (ratios within this run):\n");
        // Each ratio is the first job divided by the second, so a value under 1 means the first
        // one took less.
        Ratio("tree", "build auto, 1 core", "tar -cf - | gzip -9, 1 core", "wall",
              "auto build per core against gzip -9 (goal <= 1.0)");
        Ratio("tree", "build auto", "tar -czf", "cpu", "auto build CPU against tar -czf");
        Ratio("tree", "extract, 1 core", "tar -xzf, 1 core", "wall",
              "extract pinned against tar -xzf (goal <= 0.7)");
        Ratio("tree", "extract diskette set, 1 core", "extract, 1 core", "wall",
              "diskette set against one package (goal <= 1.02)");
        for (const Row& r : rows_) {
            const std::string suffix = " (before)";
            // The length is compared first because the subtraction is unsigned and would wrap for
            // a shorter name. "list (before)" is cut to "list" and set against its own row.
            if (r.job.size() < suffix.size() ||
                r.job.compare(r.job.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string job = r.job.substr(0, r.job.size() - suffix.size());
            Ratio(r.corpus, job, r.job, "wall", r.corpus + ": " + job + ", now against before");
        }
        const Row* first = nullptr;
        for (const Row& r : rows_) {
            if (r.job != "build auto" || r.corpus == "tree" || !r.m.ok) continue;
            if (!first) first = &r;
            // Seconds times 1e6 over the number of files: 2.5 s for 10000 files is 250 us a file.
            std::printf("  %-8s build auto: %.1f us and %.1f us CPU a file, peak %.1f MB\n",
                        r.corpus.c_str(), r.m.wall * 1e6 / Files(r.corpus),
                        r.m.cpu * 1e6 / Files(r.corpus), r.m.rss_mb);
        }
        for (const Row& r : rows_) {
            if (r.corpus == "tree" || !r.m.ok) continue;
            if (r.job == "manifest check" || r.job == "build stored" ||
                r.job == "extract, 1 core" || r.job == "test") {
                std::printf("  %-8s %-16s %.1f us and %.1f us CPU a file, peak %.1f MB\n",
                            r.corpus.c_str(), (r.job + ":").c_str(),
                            r.m.wall * 1e6 / Files(r.corpus), r.m.cpu * 1e6 / Files(r.corpus),
                            r.m.rss_mb);
            }
        }
        // The tree corpus has no start-up rows, since StartUp runs only where full is false.
        for (const auto& [corpus, files] : files_) {
            if (corpus == "tree") continue;
            Ratio(corpus, "installer start-up, package", "installer start-up, script alone", "wall",
                  corpus + ": installer start-up against a script alone (goal <= 2)");
        }
    }

    // Without a count, Files answers 1 and the figures per file would be those of the whole job.
    void Count(const std::string& corpus, size_t files) { files_[corpus] = files; }

  private:
    // A korvanex-pack binary under test: its rows carry label, its files go to out.
    struct Variant {
        fs::path pack;
        // Each variant has its own folder, so the two builds do not overwrite each other's
        // packages.
        fs::path out;
        // Empty for the current build. For the other it is the suffix that Print looks for, so
        // both texts must stay equal.
        std::string label;
    };

    // One job, run reps times for every variant in turn (so that a change in the machine's
    // load falls on all of them alike); the best run of each is its row.
    void Job(const std::string& corpus, const std::string& job,
             const std::vector<Variant>& variants,
             const std::function<std::vector<std::string>(const Variant&)>& argv, int reps, int cpu,
             const std::function<void(const Variant&)>& before = {},
             const std::function<fs::path(const Variant&)>& output = {}, bool expect_ok = true) {
        std::vector<Measure> best(variants.size());
        for (int r = 0; r < reps; ++r) {
            for (size_t v = 0; v < variants.size(); ++v) {
                // Run is asked for one repetition, which makes the order now, before, now, before.
                // The wrapped before refers to v and is called within this call, while v still has
                // its value.
                const Measure m = Run(argv(variants[v]), 1, cpu,
                                      before ? std::function<void()>([&] { before(variants[v]); })
                                             : std::function<void()>(),
                                      expect_ok);
                if (!m.ok) {
                    // A negative wall time marks a variant that has failed once, since a measured
                    // time is not negative. Later passes still run the job but cannot replace the
                    // mark.
                    best[v].ok = false;
                    best[v].wall = -1;
                    continue;
                }
                if (best[v].wall < 0) continue;  // failed once: stays failed
                // The peak is worked out before best is overwritten, as the assignment below would
                // lose the higher figure of an earlier pass.
                const double rss = std::max(best[v].rss_mb, m.rss_mb);
                if (r == 0 || m.wall < best[v].wall) best[v] = m;
                best[v].rss_mb = rss;
            }
        }
        for (size_t v = 0; v < variants.size(); ++v) {
            // The mark is cleared here, so the row of a failed job holds zeros and ok == false.
            if (best[v].wall < 0) best[v] = Measure{};
            Add(corpus, job + variants[v].label, best[v],
                output ? output(variants[v]) : fs::path());
        }
    }

    // korvanex-pack's jobs, for this build and (with --before) the earlier one.
    void Pack(const std::string& name, const std::vector<fs::path>& files, const fs::path& out,
              bool full) {
        std::vector<Variant> variants = {{o_.pack, out / "now", ""}};
        // With --before given, each job here runs for both binaries; otherwise the single variant
        // makes the same code run one.
        if (!o_.before.empty()) variants.push_back({o_.before, out / "before", " (before)"});
        for (const auto& v : variants) fs::create_directories(v.out);
        const std::string installer = o_.installer.string();
        // The file name tells the manifests apart: auto.toml, auto-set.toml, stored-check.toml.
        // The text is written before the path is returned, so the path can go straight into a
        // command.
        auto manifest = [&](const std::string& method, int disks, bool duplicate_last = false) {
            const fs::path path =
                out / (method + (disks ? "-set" : "") + (duplicate_last ? "-check" : "") + ".toml");
            WriteText(path, ManifestText(files, method, disks, duplicate_last));
            return path.string();
        };
        auto build = [&](const std::string& manifest_path, const std::string& output) {
            // The inner function copies the path and the output name, because it is called by Job
            // after the parameters of build are gone.
            return [=](const Variant& v) {
                return std::vector<std::string>{
                    v.pack.string(),           "build",       manifest_path, "-o",
                    (v.out / output).string(), "--installer", installer};
            };
        };
        auto at = [](const std::string& output) {
            return [=](const Variant& v) { return v.out / output; };
        };
        const std::string auto_manifest = manifest("auto", 0);
        // This build comes first because list, test and extract read the AUTO.EXE it leaves, and
        // the number of diskettes is worked out from its size.
        Job(name, "build auto", variants, build(auto_manifest, "AUTO.EXE"), o_.reps, -1, {},
            at("AUTO.EXE"));
        if (full) {
            Job(name, "build auto, 1 core", variants, build(auto_manifest, "AUTO.EXE"),
                o_.slow_reps, o_.cpu, {}, at("AUTO.EXE"));
            for (const std::string method : {"window", "lzw", "stored"}) {
                Job(name, "build " + method, variants, build(manifest(method, 0), method + ".exe"),
                    o_.reps, -1, {}, at(method + ".exe"));
            }
        } else {
            Job(name, "build stored", variants, build(manifest("stored", 0), "stored.exe"), o_.reps,
                -1, {}, at("stored.exe"));
            // Has to follow the stored build, whose package it starts. Only the current build's
            // package is used.
            StartUp(name, out, out / "now" / "stored.exe");
        }
        // The repeated member makes the build end with an error, so the expected result is a
        // failure, and no output is given as there is no package to size.
        Job(name, "manifest check", variants, build(manifest("stored", 0, true), "never.exe"),
            o_.reps, -1, {}, {}, false);
        auto on_package = [&](const std::string& command) {
            return [=](const Variant& v) {
                return std::vector<std::string>{v.pack.string(), command,
                                                (v.out / "AUTO.EXE").string()};
            };
        };
        // Run before each extraction and not timed, so each one writes into a folder that does not
        // exist yet.
        auto clean = [](const Variant& v) { fs::remove_all(v.out / "x"); };
        Job(name, "list", variants, on_package("list"), o_.reps, -1);
        Job(name, "test", variants, on_package("test"), o_.reps, -1);
        Job(
            name, "extract, 1 core", variants,
            [](const Variant& v) {
                return std::vector<std::string>{v.pack.string(), "extract",
                                                (v.out / "AUTO.EXE").string(), "-d",
                                                (v.out / "x").string()};
            },
            o_.reps, o_.cpu, clean);
        // The estimate counts nine tenths of each diskette, 1311897 bytes, and adds two: a package
        // of 30000000 bytes gives 22 + 2 = 24. The manifest is limited to 255 diskettes.
        if (full) {
            // A diskette set of the same members, as many diskettes as its data needs.
            const int disks =
                static_cast<int>(SizeOf(out / "now" / "AUTO.EXE") / (kDisketteBytes * 9 / 10) + 2);
            Job(name, "build auto, diskette set", variants,
                build(manifest("auto", std::min(disks, 255)), "set"), o_.reps, -1, {}, at("set"));
            // The set is opened through its first part; disk1 and BENCH.001 are where the build
            // puts it for the base name in the manifest.
            auto part1 = [](const Variant& v) {
                return (v.out / "set" / "disk1" / "BENCH.001").string();
            };
            Job(
                name, "list diskette set", variants,
                [=](const Variant& v) {
                    return std::vector<std::string>{v.pack.string(), "list", part1(v)};
                },
                o_.reps, -1);
            Job(
                name, "extract diskette set, 1 core", variants,
                [=](const Variant& v) {
                    return std::vector<std::string>{v.pack.string(), "extract", part1(v), "-d",
                                                    (v.out / "x").string()};
                },
                o_.reps, o_.cpu, clean);
        }
        // Removes what the last extraction left behind.
        for (const auto& v : variants) clean(v);
    }

    // The installer's start-up with the catalogue of package (a script of one ENDSCRIPT line
    // beside it) against the same script run alone, headless on a machine whose drive C:
    // holds them.
    void StartUp(const std::string& name, const fs::path& out, const fs::path& package) {
        const fs::path with = out / "start-package";
        const fs::path alone = out / "start-script";
        // Both folders get the same script, machine file and empty key file, so the package is the
        // one difference between the two jobs.
        for (const fs::path& folder : {with, alone}) {
            fs::remove_all(folder);
            fs::create_directories(folder / "c");
            WriteText(folder / "c" / "SETUP.INF", "ENDSCRIPT\r\n");
            WriteText(folder / "machine.toml", "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n");
            WriteText(folder / "keys", "");
        }
        std::error_code ec;
        // A hard link avoids copying the package; where the file system refuses one, the package
        // is copied. Removing the folder later drops this name and leaves stored.exe in place.
        fs::create_hard_link(package, with / "c" / "SETUP.EXE", ec);
        if (ec) fs::copy_file(package, with / "c" / "SETUP.EXE", ec);
        auto run = [&](const fs::path& folder, const char* file) {
            return std::vector<std::string>{o_.installer.string(),
                                            "--headless",
                                            "--machine",
                                            (folder / "machine.toml").string(),
                                            "--keys",
                                            (folder / "keys").string(),
                                            "--run",
                                            file};
        };
        // Milliseconds each: more runs for a steady best.
        const int reps = std::max(o_.reps, kStartUpReps);
        Add(name, "installer start-up, script alone",
            Run(run(alone, "C:\\SETUP.INF"), reps, o_.cpu), {});
        Add(name, "installer start-up, package", Run(run(with, "C:\\SETUP.EXE"), reps, o_.cpu), {});
        fs::remove_all(with);
        fs::remove_all(alone);
    }

    // The peers over the corpus folder root.
    void Peers(const std::string& name, const fs::path& root, const fs::path& out, bool full) {
        // This archive is also the input of the listing, testing and extracting peers below, so it
        // has to be made first.
        const fs::path tgz = out / "peer.tgz";
        Add(name, "tar -czf",
            Run({"tar", "-czf", tgz.string(), "-C", root.string(), "."}, o_.reps, -1), tgz);
        const fs::path tgz9 = out / "peer9.tar.gz";
        const std::string tar_gzip9 =
            "tar -cf - -C '" + root.string() + "' . | gzip -9 > '" + tgz9.string() + "'";
        // The pipeline needs a shell. Its CPU time is the sum of tar and gzip, while the wall time
        // gains from the two running side by side.
        Add(name, "tar -cf - | gzip -9", Run({"sh", "-c", tar_gzip9}, o_.reps, -1), tgz9);
        if (full) {
            // The same pipeline on one core, where tar and gzip take turns; this is the row the
            // pinned auto build is compared with.
            Add(name, "tar -cf - | gzip -9, 1 core", Run({"sh", "-c", tar_gzip9}, o_.reps, o_.cpu),
                tgz9);
        }
        const fs::path zip = out / "peer.zip";
        // zip updates an archive that is already there, so the old one is removed before each run.
        // The job runs inside root, which makes the stored names relative to it.
        Add(name, "zip -9 -r",
            Run(
                {"zip", "-9", "-r", "-q", zip.string(), "."}, o_.reps, -1, [&] { fs::remove(zip); },
                true, root),
            zip);
        const fs::path into = out / "x";
        auto clean = [&] { fs::remove_all(into); };
        Add(name, "tar -tzf", Run({"tar", "-tzf", tgz.string()}, o_.reps, -1), {});
        Add(name, "gzip -t", Run({"gzip", "-t", tgz.string()}, o_.reps, -1), {});
        Add(name, "unzip -tq", Run({"unzip", "-tq", zip.string()}, o_.reps, -1), {});
        // tar -C needs an existing folder and clean has just removed it, so mkdir is part of the
        // timed command. unzip creates its -d folder itself.
        Add(name, "tar -xzf, 1 core",
            Run({"sh", "-c",
                 "mkdir -p '" + into.string() + "' && tar -xzf '" + tgz.string() + "' -C '" +
                     into.string() + "'"},
                o_.reps, o_.cpu, clean),
            {});
        Add(name, "unzip -q, 1 core",
            Run({"unzip", "-q", zip.string(), "-d", into.string()}, o_.reps, o_.cpu, clean), {});
        clean();
    }

    // Answers at least 1, so an unknown or empty corpus does not lead to a division by zero.
    double Files(const std::string& corpus) const {
        auto it = files_.find(corpus);
        return it == files_.end() ? 1.0 : static_cast<double>(std::max<size_t>(it->second, 1));
    }

    void Add(const std::string& corpus, const std::string& job, const Measure& m,
             const fs::path& output) {
        // The size is read once, after the last run, so it is that of the file the last run wrote.
        Row r{corpus, job, m, output.empty() ? 0 : SizeOf(output)};
        std::printf("  %-40s %s %.3f s wall, %.3f s CPU, %.1f MB\n", job.c_str(),
                    m.ok ? "" : "FAILED", m.wall, m.cpu, m.rss_mb);
        // The flush also matters for the next fork: the child inherits a copy of unwritten stdout
        // text, and its freopen would write that text a second time.
        std::fflush(stdout);
        rows_.push_back(std::move(r));
    }

    // A failed row counts as absent. The pointer refers into rows_, so it is good only until the
    // next Add.
    const Row* Find(const std::string& corpus, const std::string& job) const {
        for (const Row& r : rows_) {
            if (r.corpus == corpus && r.job == job && r.m.ok) return &r;
        }
        return nullptr;
    }

    void Ratio(const std::string& corpus, const std::string& job, const std::string& peer,
               const std::string& what, const std::string& text) const {
        const Row* a = Find(corpus, job);
        const Row* b = Find(corpus, peer);
        if (!a || !b) {
            std::printf("  %-60s n/a\n", text.c_str());
            return;
        }
        // Any value of what other than "cpu" compares wall times: 1.5 s against 2.0 s prints 0.75.
        const double x = what == "cpu" ? a->m.cpu / b->m.cpu : a->m.wall / b->m.wall;
        std::printf("  %-60s %.2f\n", text.c_str(), x);
    }

    Options o_;
    std::vector<Row> rows_;
    std::map<std::string, size_t> files_;
};

// Chooses the highest core in the process's own affinity mask, so a bench confined to cores 0 to 3
// pins to 3. If the mask cannot be read the answer is 0.
int LastAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int c = CPU_SETSIZE - 1; c >= 0; --c) {
        if (CPU_ISSET(c, &set)) return c;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // The defaults follow the place of the binary and not the current folder: a bench in build/bin
    // looks for korvanex-pack beside it and works in build/e2e.
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    o.work = bin.parent_path() / "e2e";
    o.pack = bin / "korvanex-pack";
    o.installer = bin / "korvanex";
    o.cpu = LastAllowedCpu();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it as an option of its own.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "e2e: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--work") {
            o.work = value();
        } else if (a == "--pack") {
            o.pack = value();
        } else if (a == "--before") {
            o.before = value();
        } else if (a == "--installer") {
            o.installer = value();
        } else if (a == "--reps") {
            o.reps = std::stoi(value());
        } else if (a == "--slow-reps") {
            o.slow_reps = std::stoi(value());
        } else if (a == "--cpu") {
            o.cpu = std::stoi(value());
        } else if (a == "--sizes") {
            // The given list replaces the default sizes. Empty items are skipped, so "1000,,5000"
            // gives two sizes.
            o.sizes.clear();
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) {
                if (!item.empty()) o.sizes.push_back(std::stoul(item));
            }
        } else if (a == "--no-tree") {
            o.tree = false;
        } else {
            std::cerr << "usage: korvanex_e2e_bench [--work DIR] [--pack PATH] [--before PATH] "
                         "[--installer PATH]\n"
                         "       [--reps N] [--slow-reps N] [--cpu N] [--sizes 1000,10000,50000]"
                         " [--no-tree]\n";
            return 2;
        }
    }
    fs::create_directories(o.work);
    // canonical needs an existing path, so the folder is created first. The path must be absolute
    // because zip runs from inside the corpus folder, where a relative archive path would point
    // elsewhere.
    o.work = fs::canonical(o.work);
    std::cout << "korvanex-pack " << o.pack.string() << ", pinned jobs on cpu " << o.cpu
              << ", best of " << o.reps << "\n";
    const fs::path tree_root = o.work / "tree";
    // Built with --no-tree as well, because the generated files are cut from its headers.
    const std::vector<fs::path> tree = BuildTree(tree_root);
    // Bench takes a copy of the options, so they must be final here; a later change to o would not
    // reach the jobs.
    Bench bench(o);
    if (o.tree) {
        bench.Count("tree", tree.size());
        bench.Corpus("tree", tree, tree_root, true);
    }
    for (size_t n : o.sizes) {
        // 10000 files become corpus gen10k. The name is both the folder under work and the key of
        // the rows and the file count.
        const std::string name = "gen" + std::to_string(n / 1000) + "k";
        const fs::path root = o.work / name;
        const auto files = BuildGenerated(root, n, tree);
        bench.Count(name, files.size());
        bench.Corpus(name, files, root, false);
    }
    // Comes after the last corpus, since the ratios look through the rows of the whole run.
    bench.Print();
    return 0;
}
