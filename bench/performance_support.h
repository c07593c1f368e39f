// What the measurements of the performance table share: the working copies
// they list, each measurement in a process of its own, busy processes beside
// it, and the small sums over their samples.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;

constexpr int kFolders = 10;
constexpr int kTextStatusField = 4;
constexpr const char* kAuthor = "bench";

double Seconds(Clock::duration duration);
double Median(std::vector<double> values);
// Processor time (user + system) of this process, or of its reaped children.
double CpuSeconds(int who);
// The load average over the last minute.
double LoadAverage();
void Progress(const std::string& text);

// The working copy: ten folders of 10 000 committed files; the first also
// holds 50 subfolders. Made with svnadmin and svn once, then reused.
class BenchWorkingCopy {
public:
    BenchWorkingCopy();

    // True when the working copy is there, made now or by an earlier run.
    bool Prepare() const;

    std::string Root() const { return m_root + "/wc"; }
    std::string Folder(int index) const;

private:
    std::string m_root;
};

// The items of a folder in the order a file manager shows them: folders
// first, then files, each sorted by name; their names as a host on this
// system passes them.
std::vector<std::u16string> ItemsInHostOrder(const std::string& folder);

// What a measurement recorded, by name.
using Results = std::map<std::string, double>;

// Runs `measure` in a child process and returns what it recorded. The child
// inherits nothing it could share with later measurements.
Results Isolated(const std::function<void(Results&)>& measure);

// The median and 99th percentile of non-empty samples.
void Percentiles(std::vector<double>& samples, Results& results);

// Processes that each keep a processor busy, as other programs of the user
// do on a busy machine; forked from this process, so they are in its session
// and scheduling group as programs started from the same shell are. They
// end with this object.
class BusyProcesses {
public:
    explicit BusyProcesses(int count);
    ~BusyProcesses();
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> m_pids;
};

}  // namespace tarnwick::bench
