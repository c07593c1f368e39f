// How long after `svn commit`, `svn lock` and `svn update` in a folder of
// 10 000 files the plugin's columns show the change: the status cache
// program sees the working copy change and signals the invalidation event,
// and the plugin's next lookup walks the folder again. Goal: under 2 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "plugin/content_plugin.h"
#include "plugin/plugin.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarnwick::bench::RunTool;

constexpr int kFiles = 10000;
// Far above the 2 s goal, so a slow change still gives a figure instead of an error. The message
// in Report names the same 30 s and has to change with it.
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

void WriteText(const std::string& path, const std::string& text) {
    if (std::FILE* file = std::fopen(path.c_str(), "w"); file != nullptr) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
}

// Puts the common options before the subcommand: a lock by carol runs as svn --non-interactive
// --quiet --username carol lock and the path. The user name matters, because the benchmarks
// recognise a change by the author or lock owner it leaves.
bool Svn(std::vector<std::string> arguments, const std::string& user) {
    std::vector<std::string> options{"--non-interactive", "--quiet", "--username", user};
    options.insert(options.end(), arguments.begin(), arguments.end());
    return RunTool("svn", options);
}

// A working copy of one folder with kFiles committed files, a second
// working copy of the same repository to commit from, and the plugin
// started on it.
class LargeFolder {
public:
    LargeFolder() : m_root(m_folder.Path()), m_wc(m_root + "/wc"), m_other(m_root + "/other") {
        const std::string url = "file://" + m_root + "/repo";
        // Each step runs only if the one before succeeded, so a failure skips the remaining svn
        // work and Guarded reports it.
        m_ready = RunTool("svnadmin", {"create", m_root + "/repo"}) &&
                  RunTool("svn", {"checkout", "--quiet", url, m_wc});
        for (int i = 0; m_ready && i < kFiles; ++i) {
            WriteText(File(i), "content " + std::to_string(i) + "\n");
        }
        // The folder is already under version control, and --force makes svn add descend into it
        // for the new files. The second checkout follows the commit so that it holds those files
        // too.
        m_ready = m_ready && Svn({"add", "--force", m_wc}, "alice") && Svn({"commit", "-m", "many", m_wc}, "alice") &&
                  RunTool("svn", {"checkout", "--quiet", url, m_other});
        // Started even when the set-up failed, so the StopPlugin in the destructor has a start to
        // match.
        ContentDefaultParamStruct params{};
        params.size = sizeof params;
        std::snprintf(params.DefaultIniName, sizeof params.DefaultIniName, "%s/wdx.ini", m_root.c_str());
        tarnwick::StartPlugin(&params);
    }
    ~LargeFolder() { tarnwick::StopPlugin(); }

    bool Ready() const { return m_ready; }
    std::string File(int index) const { return m_wc + "/file" + std::to_string(index) + ".txt"; }
    const std::string& WorkingCopy() const { return m_wc; }
    const std::string& OtherWorkingCopy() const { return m_other; }

    // Returns the value as text whatever its type: result 1 is read as a 32-bit integer, 8 as a
    // string, and other results give an empty string.
    std::string Value(int fileIndex, int field) {
        const std::string path = File(fileIndex);
        // Widens byte by byte, which is right only for ASCII paths such as the ones built here.
        std::u16string name(path.begin(), path.end());
        char value[2049] = {};
        const int result = tarnwick::GetValueW(name.data(), field, value, sizeof value, 0);
        if (result == 1) {
            std::int32_t number;
            std::memcpy(&number, value, sizeof number);
            return std::to_string(number);
        }
        return result == 8 ? value : "";
    }

    // Milliseconds until `field` of the file shows `expected`, or -1.
    double WaitFor(int fileIndex, int field, const std::string& expected) {
        const auto start = Clock::now();
        while (Clock::now() - start < kGiveUpAfter) {
            if (Value(fileIndex, field) == expected) {
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            // The polling step limits the precision: leaving aside the time of the lookups, a
            // change that appears after 105 ms is seen at 120 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    // Declared first because the paths below are built from it in this order. It is also destroyed
    // last, after the destructor body has stopped the plugin, so the files go only then.
    tarnwick::bench::BenchFolder m_folder;
    std::string m_root;
    std::string m_wc;
    std::string m_other;
    bool m_ready = false;
};

// Built on the first call and shared by the benchmarks, so the 10 000 files are committed once.
// The benchmarks therefore use separate files, starting at 10, 100 and 200.
LargeFolder& Folder() {
    static LargeFolder folder;
    return folder;
}

constexpr int kAuthor = 0;
constexpr int kLockOwner = 1;
constexpr int kRevision = 3;

void Report(benchmark::State& state, double milliseconds) {
    if (milliseconds < 0) {
        state.SkipWithError("the change did not show within 30 s");
        return;
    }
    // SetIterationTime takes seconds, so 250 ms is passed as 0.25. The counter is overwritten each
    // time and ends up with the last iteration's figure.
    state.SetIterationTime(milliseconds / 1000.0);
    state.counters["visible_ms"] = milliseconds;
}

void BM_CommitVisible(benchmark::State& state) {
    LargeFolder& folder = Folder();
    int round = 0;
    for (auto _ : state) {
        const int index = 10 + round++;
        folder.Value(index, kAuthor);  // the folder is cached
        WriteText(folder.File(index), "changed\n");
        // WaitFor starts its clock after svn has returned, so the commit itself is not in the
        // figure. The files were first committed by alice, so seeing bob proves the new value
        // arrived.
        Svn({"commit", "-m", "one", folder.File(index)}, "bob");
        Report(state, folder.WaitFor(index, kAuthor, "bob"));
    }
}

void BM_LockVisible(benchmark::State& state) {
    LargeFolder& folder = Folder();
    int round = 0;
    for (auto _ : state) {
        // Takes a new file each round, since one already locked by carol would match at once.
        const int index = 100 + round++;
        folder.Value(index, kLockOwner);
        Svn({"lock", folder.File(index)}, "carol");
        Report(state, folder.WaitFor(index, kLockOwner, "carol"));
    }
}

void BM_UpdateVisible(benchmark::State& state) {
    LargeFolder& folder = Folder();
    int round = 0;
    for (auto _ : state) {
        const int index = 200 + round++;
        // The change is committed from the second working copy, so the first still shows the old
        // author until its own update. That old value is looked up just before the update, to have
        // it cached.
        const std::string other = folder.OtherWorkingCopy() + "/file" + std::to_string(index) + ".txt";
        Svn({"update", folder.OtherWorkingCopy()}, "dora");
        WriteText(other, "from elsewhere\n");
        Svn({"commit", "-m", "elsewhere", other}, "dora");
        folder.Value(index, kAuthor);
        Svn({"update", folder.WorkingCopy()}, "alice");
        Report(state, folder.WaitFor(index, kAuthor, "dora"));
        // Read after the time has been reported, so this lookup does not count.
        benchmark::DoNotOptimize(folder.Value(index, kRevision));
    }
}

// The first call to Folder() builds the working copies, outside the measured loop. Without them
// the benchmark is skipped, not left to wait out its limit.
void Guarded(benchmark::State& state, void (*run)(benchmark::State&)) {
    if (!Folder().Ready()) {
        state.SkipWithError("could not make the working copy");
        return;
    }
    run(state);
}

// The iteration count is fixed because each round uses up a file and makes a real commit. Manual
// time keeps the svn commands out of the result.
BENCHMARK_CAPTURE(Guarded, commit_visible, BM_CommitVisible)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Guarded, lock_visible, BM_LockVisible)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Guarded, update_visible, BM_UpdateVisible)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
