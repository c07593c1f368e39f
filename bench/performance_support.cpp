/*
 * Prepares the working copies the measurements list, runs each measurement in a forked child, and
 * reduces samples to figures. BenchWorkingCopy builds its tree once under a cache folder and
 * reuses it when a marker file shows it was completed. Isolated carries the child's results back
 * through a pipe as lines of name and value. BusyProcesses forks spinning children that last as
 * long as the object.
 */
#include "bench/performance_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "platform/utf.h"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

// The listed folder also holds subfolders, as a real one does: 10 050 items.
constexpr int kSubfolders = 50;
constexpr int kFilesPerFolder = 10'000;

// Pads with zeros so that sorting by name is also sorting by number: file, 7 and width 5 give
// file00007.
std::string Numbered(const char* prefix, int number, int width) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%0*d", prefix, width, number);
    return name;
}

std::string FolderName(int index) { return Numbered("d", index, 1); }

// Commits as kAuthor, the name MeasureHeap later expects in the author column.
bool Svn(std::vector<std::string> arguments) {
    std::vector<std::string> options{"--quiet", "--non-interactive", "--username", kAuthor};
    options.insert(options.end(), arguments.begin(), arguments.end());
    return RunTool("svn", options);
}

}  // namespace

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Sorts its own copy, so the caller's order survives. An even count gives the upper of the two
// middle values: 3 for 1, 2, 3, 4.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Progress(const std::string& text) { std::fprintf(stderr, "performance_table: %s\n", text.c_str()); }

double LoadAverage() {
    // Stays NaN if the file cannot be opened; otherwise the first number in it is the one-minute
    // average.
    double load = std::nan("");
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

BenchWorkingCopy::BenchWorkingCopy() {
    const char* chosen = std::getenv("TARNWICK_BENCH_CACHE");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // A non-empty TARNWICK_BENCH_CACHE is taken as it is, XDG_CACHE_HOME only when it is an
    // absolute path, and then .cache under HOME, or under /tmp when HOME is unset.
    const std::string cache = chosen != nullptr && *chosen != '\0' ? chosen
                              : xdg != nullptr && *xdg == '/'
                                  ? std::string(xdg) + "/tarnwick-bench"
                                  : std::string(home != nullptr ? home : "/tmp") + "/.cache/tarnwick-bench";
    // The counts are part of the name, here wc-10x10000-v1, so changing them makes a new tree. The
    // number of subfolders is not, so changing it calls for a new suffix, or the old tree is
    // reused.
    m_root = cache + "/wc-" + std::to_string(kFolders) + "x" + std::to_string(kFilesPerFolder) + "-v1";
}

bool BenchWorkingCopy::Prepare() const {
    if (fs::exists(m_root + "/ready")) {
        return true;
    }
    Progress("making the working copies in " + m_root + " (first run only; this takes a few minutes)");
    // Without the marker, whatever is here comes from an unfinished run, and svnadmin needs a
    // clean place to start.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
    // Only the first folder is imported; the others are copies made in
    // the repository, which costs nothing there and lets the checkout
    // share one set of pristine texts.
    const std::string tree = m_root + "/tree";
    const std::string first = tree + "/" + FolderName(0);
    // Also creates m_root, which svnadmin create needs because it makes no parent folders.
    fs::create_directories(first);
    for (int file = 0; file < kFilesPerFolder; ++file) {
        std::ofstream(first + "/" + Numbered("file", file, 5) + ".txt") << "line " << file << "\n";
    }
    const std::string url = "file://" + m_root + "/repo";
    bool made = RunTool("svnadmin", {"create", m_root + "/repo"}) && Svn({"import", "-m", "bench tree", tree, url});
    for (int folder = 1; made && folder < kFolders; ++folder) {
        made = Svn({"copy", "-m", "copy", url + "/" + FolderName(0), url + "/" + FolderName(folder)});
    }
    // Made after the copies, so only the first folder gets subfolders. One svn call takes the
    // whole list and makes a single commit.
    std::vector<std::string> mkdir{"mkdir", "-m", "subfolders"};
    for (int sub = 0; sub < kSubfolders; ++sub) {
        mkdir.push_back(url + "/" + FolderName(0) + "/" + Numbered("sub", sub, 2));
    }
    made = made && Svn(mkdir) && Svn({"checkout", url, m_root + "/wc"});
    fs::remove_all(tree, ignored);
    // Written last and only on success, so an interrupted build is started again on the next run.
    if (made) {
        std::ofstream(m_root + "/ready") << "complete\n";
    }
    return made;
}

std::string BenchWorkingCopy::Folder(int index) const { return Root() + "/" + FolderName(index); }

std::vector<std::u16string> ItemsInHostOrder(const std::string& folder) {
    std::vector<std::string> folders, files;
    // The iterator gives no fixed order, hence the sorting below. A folder that cannot be opened
    // throws.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        (entry.is_directory() ? folders : files).push_back(entry.path().string());
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    folders.insert(folders.end(), files.begin(), files.end());
    std::vector<std::u16string> names;
    for (const std::string& path : folders) {
        names.push_back(platform::Utf16(path));
    }
    return names;
}

Results Isolated(const std::function<void(Results&)>& measure) {
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    // The child flushes its streams before leaving, so text still buffered here would otherwise be
    // printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Results results;
        measure(results);
        std::ostringstream text;
        // Seventeen significant digits bring a double back unchanged. Names are read back with >>,
        // so they must not contain spaces.
        text.precision(17);
        for (const auto& [name, value] : results) {
            text << name << ' ' << value << '\n';
        }
        const std::string bytes = text.str();
        // write may take only part of the bytes, so the loop goes on from where it stopped.
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = write(channel[1], bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        std::fflush(nullptr);
        _exit(0);
    }
    // While the parent held the write end open, read would never report the end of the data.
    close(channel[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting: a child blocked on a full pipe could not exit. A
    // measurement that crashes has written nothing yet, so its result is empty.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    Results results;
    std::istringstream lines(text);
    std::string name;
    double value;
    while (lines >> name >> value) {
        results[name] = value;
    }
    return results;
}

// Sorts the caller's vector in place. With 4 samples p50 is the third and p99 the fourth, since
// 3.96 rounds up to 4.
void Percentiles(std::vector<double>& samples, Results& results) {
    std::sort(samples.begin(), samples.end());
    results["p50"] = samples[samples.size() / 2];
    results["p99"] = samples[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(samples.size()))) - 1];
}

BusyProcesses::BusyProcesses(int count) {
    std::fflush(nullptr);
    for (int process = 0; process < count; ++process) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Holds none of the measurement's connections open.
            close_range(3, ~0U, 0);
            // volatile keeps the compiler from removing the counting.
            volatile unsigned counter = 0;
            for (;;) {
                counter = counter + 1;
            }
        }
        // A failed fork is passed over, so fewer processes than asked for may run.
        if (pid > 0) {
            m_pids.push_back(pid);
        }
    }
}

BusyProcesses::~BusyProcesses() {
    for (const pid_t pid : m_pids) {
        kill(pid, SIGKILL);
        // Reaping adds their processor time to RUSAGE_CHILDREN, so that figure has to be read
        // before this object goes.
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace tarnwick::bench
