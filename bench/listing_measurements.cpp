/*
 * Times a host's requests for column values and direct round trips to the status cache program.
 * Each measurement opens its own Session, whose first argument says whether the program is already
 * running, and records nothing if the session is not ready. Listings go from ItemsInHostOrder
 * through AskAll to the plugin, while MeasureAmongBusyClients speaks to the program through
 * PipeClient. A first pass must stay first, since any earlier lookup would warm the caches it is
 * meant to find cold.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench/measurements.h"
#include "bench/plugin_session.h"
#include "protocol/messages.h"

namespace tarnwick::bench {
namespace {

constexpr int kFirstScreenItems = 50;

}  // namespace

void MeasureListing(const std::string& folder, int warmPasses, int busy, Results& results) {
    Session session(false);
    if (!session.Ready()) {
        return;
    }
    std::vector<std::u16string> names = ItemsInHostOrder(folder);
    const Pass cold = AskAll(*session.plugin, names, kAllFields, false);
    // The session began without the program, so it can be adopted only after the cold pass.
    session.program.Adopt();
    std::vector<double> warmSeconds, perValue;
    int warmMissing = 0;
    // Both processor readings start after the cold pass, which keeps its work out of the warm
    // figures.
    const double hostCpu = CpuSeconds(RUSAGE_SELF);
    const double programCpu = session.program.CpuSeconds();
    {
        // The inner block ends the busy processes before the closing processor readings; the load
        // average is read inside it, while they still run.
        const BusyProcesses beside(busy);
        for (int pass = 0; pass < warmPasses; ++pass) {
            const Pass warm = AskAll(*session.plugin, names, kAllFields, true);
            warmSeconds.push_back(warm.seconds);
            warmMissing += warm.missing;
            perValue.insert(perValue.end(), warm.perValue.begin(), warm.perValue.end());
        }
        results["load"] = LoadAverage();
    }
    // Counts the values of one pass, not of the warm passes together.
    results["values"] = static_cast<double>(names.size() * kAllFields.size());
    // No samples, as with an empty folder or no warm passes, would mean dividing by zero.
    // Otherwise 0.5 s over 100 000 values gives 5 microseconds each.
    if (!perValue.empty()) {
        const double values = static_cast<double>(perValue.size());
        results["host_cpu"] = (CpuSeconds(RUSAGE_SELF) - hostCpu) / values;
        results["program_cpu"] = (session.program.CpuSeconds() - programCpu) / values;
    }
    results["cold"] = cold.seconds;
    results["cold_missing"] = cold.missing;
    if (perValue.empty()) {
        return;
    }
    // The median of whole passes, while the percentiles below are taken over the single values of
    // the warm passes together.
    results["warm"] = Median(warmSeconds);
    results["warm_missing"] = warmMissing;
    Percentiles(perValue, results);
}

void MeasureAmongBusyClients(const std::string& folder, Results& results) {
    constexpr int kBusyClients = 50;
    // With 2000 samples the 99th percentile is the 1980th smallest, leaving 20 slower trips above
    // it.
    constexpr int kTrips = 2000;
    Session session(true);
    const std::vector<std::u16string> names = ItemsInHostOrder(folder);
    if (!session.Ready() || names.empty()) {
        return;
    }
    std::u16string item = names.front();
    // PipeClient bypasses the plugin, so the path gets its backslashes here.
    std::replace(item.begin(), item.end(), u'/', u'\\');
    const std::vector<std::uint8_t> request = tarnwick::protocol::EncodeRequest(item);
    PipeClient client;
    // The first asks start the walk of the folder and offer the channel.
    for (int trip = 0; trip < 100 && client.Ask(request); ++trip) {
    }
    const auto timeTrips = [&](const char* name) {
        std::vector<double> trips;
        for (int trip = 0; trip < kTrips; ++trip) {
            const auto before = Clock::now();
            if (!client.Ask(request)) {
                return;
            }
            trips.push_back(Seconds(Clock::now() - before));
            // A host asks between its own work, not back to back.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Percentiles writes under fixed names, so a map of its own keeps the second run from
        // overwriting the first.
        Results percentiles;
        Percentiles(trips, percentiles);
        results[std::string(name) + "_p50"] = percentiles["p50"];
        results[std::string(name) + "_p99"] = percentiles["p99"];
    };
    timeTrips("alone");
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int other = 0; other < kBusyClients; ++other) {
        // Each thread has its own connection and shares only the unchanging request and the stop
        // flag. Both are held by reference, so the threads must be joined before this function
        // returns.
        busy.emplace_back([&] {
            PipeClient asking;
            while (!stop && asking.Ask(request)) {
            }
        });
    }
    timeTrips("among");
    stop = true;
    for (std::thread& thread : busy) {
        thread.join();
    }
}

void MeasureFirstScreen(const std::string& folder, bool programRunning, Results& results) {
    Session session(programRunning);
    if (!session.Ready()) {
        return;
    }
    std::vector<std::u16string> names = ItemsInHostOrder(folder);
    // The minimum keeps resize from padding a short list with empty names. Folders come first, so
    // a folder with 50 or more subfolders contributes no files here.
    names.resize(std::min<std::size_t>(names.size(), kFirstScreenItems));
    const Pass pass = AskAll(*session.plugin, names, kAllFields, false);
    if (!programRunning) {
        session.program.Adopt();
    }
    results["seconds"] = pass.seconds;
    results["missing"] = pass.missing;
}

void MeasureSort(const std::string& folder, Results& results) {
    Session session(false);
    if (!session.Ready()) {
        return;
    }
    std::vector<std::u16string> names = ItemsInHostOrder(folder);
    const Pass pass = AskAll(*session.plugin, names, {kTextStatusField}, false);
    session.program.Adopt();
    results["items"] = static_cast<double>(names.size());
    results["seconds"] = pass.seconds;
    results["missing"] = pass.missing;
}

}  // namespace tarnwick::bench
