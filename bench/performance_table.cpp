// The performance table: every speed and memory goal of the plugin and the
// status cache program measured in one run, each next to the floor it is
// judged against (measured in the same run, on the same machine), printed as
// one Markdown table on standard output. Progress goes to standard error.
//
// Each measurement runs in a process of its own with a private runtime
// folder, so a cold plugin is really cold, a status cache program is only
// running when the measurement starts one, and heap figures are not blurred
// by earlier measurements. The working copies are made once and kept in the
// user's cache folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <vector>

#include "bench/measurements.h"
#include "bench/performance_support.h"

namespace {

using namespace tarnwick::bench;

// The item count times this gives the number of values in a listing: 10 050 × 6 = 60 300, the
// figure in kBareMessages. The row labels in main spell out "6 columns" as text, so a change here
// has to reach them too.
constexpr int kFields = 6;
// Short measurements are taken this many times; the table shows the median.
constexpr int kRuns = 3;
// As many messages as the listing of the 10 050-item folder asks.
constexpr int kBareMessages = 60'300;
// Goes to MeasureListing and also into the row label, as the number of passes behind the median.
constexpr int kWarmPasses = 3;
// Processes that keep a processor busy each, beside the measurements of a
// busy machine: as many as the 2-core machine the targets were set on has.
constexpr int kBusyProcesses = 2;
// Pairs of a bare socket run and a listing run. Each pair gives one ratio, and the smallest and
// largest of them are printed in the row's label.
constexpr int kBusyRuns = 5;

// Both the printed sizes and the limits use this divisor, so the "64 MB" goal means 67 108 864
// bytes.
constexpr double kMiB = 1024.0 * 1024.0;

// ---------------------------------------------------------------------------
// The table.

std::string Format(const char* format, double value) {
    // The format must take exactly one double. A longer result is cut to fit these 64 bytes, not
    // written past them.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One line of the table, filled by position in main, so the order of the fields must not change on
// its own. NaN stands for "there is none": without a ratio or a limit the cell shows a dash, not a
// number that could be mistaken for a result.
struct Row {
    std::string measure;
    std::string value;
    std::string base;
    double ratio = std::nan("");  // value / base, when the row has a base
    std::string target;
    double limit = std::nan("");  // the ratio the target allows, when it has one
    // False when the plugin left values unanswered: the time says nothing.
    bool complete = true;
};

// Cells are printed as they come, without escaping, so a "|" inside a label would split it into
// two columns.
void PrintTable(const std::vector<Row>& rows) {
    std::printf("| Measure | Value | Against (same run) | Ratio | Target | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const std::string ratio = std::isnan(row.ratio) ? "—" : Format("%.2f", row.ratio);
        // The order of the tests matters. Unanswered values come first, because such a time must
        // not be judged. A NaN ratio has to be caught before the comparison, which would be false
        // and read as "no". The comparison uses the unrounded ratio: 1.204 against a limit of 1.2
        // prints as 1.20 and is still "no".
        const std::string met = !row.complete            ? "unanswered values, see below"
                                : std::isnan(row.limit)  ? "—"
                                : std::isnan(row.ratio)  ? "not measured"
                                : row.ratio <= row.limit ? "yes"
                                                         : "no";
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.measure.c_str(), row.value.c_str(),
                    row.base.empty() ? "—" : row.base.c_str(), ratio.c_str(), row.target.c_str(), met.c_str());
    }
}

// Takes NaN, which Get returns for a result that is not there, and prints "failed"; the two
// helpers below do the same.
std::string SecondsText(double seconds) { return std::isnan(seconds) ? "failed" : Format("%.3f s", seconds); }
// The argument is in seconds, as everywhere in this program: 0.0000125 prints as 12.5 µs.
std::string MicrosText(double seconds) { return std::isnan(seconds) ? "failed" : Format("%.1f µs", seconds * 1e6); }
std::string MiBText(double bytes) { return std::isnan(bytes) ? "failed" : Format("%.1f MB", bytes / kMiB); }

// The NaN for an absent name carries through every sum and quotient built from it, so a failed
// measurement shows up in the table as failed and never as a zero that would look very fast.
double Get(const Results& results, const std::string& name) {
    const auto found = results.find(name);
    return found == results.end() ? std::nan("") : found->second;
}

// Values the plugin did not have make a measurement worthless; they are
// listed under the table instead of being hidden in it.
bool NoteMissing(std::vector<std::string>& notes, const std::string& what, const Results& results,
                 const std::string& key = "missing") {
    const double missing = Get(results, key);
    // Has to come before the test below: NaN > 0 is false, so a measurement that never finished
    // would otherwise pass as complete.
    if (std::isnan(missing)) {
        notes.push_back(what + ": the measurement did not complete");
        return false;
    }
    if (missing > 0) {
        notes.push_back(what + ": " + Format("%.0f", missing) + " values came back without an answer");
        return false;
    }
    return true;
}

void PrintResults(const Results& results) {
    for (const auto& [name, value] : results) {
        // %g keeps six significant digits, so 1234567 prints as 1.23457e+06.
        std::printf("%s %g\n", name.c_str(), value);
    }
}

}  // namespace

// `performance_table` prints the table. `performance_table listing PASSES`
// runs only the listing, in this process, with PASSES warm passes, and
// prints its raw results: the run to put under a profiler (with 0 passes, the
// part to subtract). `performance_table MEASURE` does the same for one of the
// other measurements: screen-cold, screen-running, heap, memory, evictions,
// the bare round trips of a listing's number of messages (bare-socket,
// bare-transport), and beside two busy processes the bare socket round trips
// (bare-socket-busy) and the warm listing (listing-busy).
int main(int argc, char** argv) {
    // Must live until the end of main, since the measurements below hold it by reference.
    const BenchWorkingCopy wc;
    if (!wc.Prepare()) {
        Progress("could not make the working copies (are svnadmin and svn installed?)");
        return 1;
    }
    // The same folder is listed through the plugin and walked by svn, so both sides of a ratio
    // cover the same items.
    const std::string listed = wc.Folder(0);
    // Ten thousand files and nothing else, for the first screen and sorting.
    const std::string plain = wc.Folder(1);
    const std::string heapFolder = wc.Folder(2);
    // These options are all that sets the "evictions" measurement apart from "memory", which
    // passes none.
    const std::vector<std::string> evictingOptions{"--max-items", std::to_string(kEvictionItemLimit)};
    // The functions capture the locals above by reference and are called directly, not through
    // Isolated, so a profiler attached to this process sees the work itself.
    const std::map<std::string, std::function<void(Results&)>> alone = {
        {"screen-cold", [&](Results& r) { MeasureFirstScreen(plain, false, r); }},
        {"screen-running", [&](Results& r) { MeasureFirstScreen(plain, true, r); }},
        {"heap", [&](Results& r) { MeasureHeap(wc.Root(), heapFolder, r); }},
        {"memory", [&](Results& r) { MeasureProgramMemory(wc, {}, r); }},
        {"evictions", [&](Results& r) { MeasureProgramMemory(wc, evictingOptions, r); }},
        {"bare-socket", [&](Results& r) { BareSocketRoundTrips(kBareMessages, 0, r); }},
        {"bare-socket-busy", [&](Results& r) { BareSocketRoundTrips(kBareMessages, kBusyProcesses, r); }},
        {"listing-busy", [&](Results& r) { MeasureListing(listed, kWarmPasses, kBusyProcesses, r); }},
        {"bare-transport", [&](Results& r) { BareTransportRoundTrips(kBareMessages, r); }},
        {"busy-clients", [&](Results& r) { MeasureAmongBusyClients(listed, r); }},
    };
    // Handled apart from the map because it takes a count. Text that is not a number becomes 0
    // passes through atoi. The 0 after it means no busy processes.
    if (argc == 3 && std::string(argv[1]) == "listing") {
        Results results;
        MeasureListing(listed, std::atoi(argv[2]), 0, results);
        PrintResults(results);
        // A measurement that recorded nothing ends with status 1, so a calling script can tell it
        // from a run with results.
        return results.empty() ? 1 : 0;
    }
    // "listing" is not a key of the map, so giving it without a count falls through to the usage
    // text and status 2.
    if (argc == 2 && alone.contains(argv[1])) {
        Results results;
        alone.at(argv[1])(results);
        PrintResults(results);
        return results.empty() ? 1 : 0;
    }
    if (argc != 1) {
        std::fprintf(stderr,
                     "Usage: performance_table [listing WARM_PASSES | screen-cold | screen-running | heap | memory |\n"
                     "                          evictions | bare-socket | bare-transport | bare-socket-busy |\n"
                     "                          listing-busy]\n");
        return 2;
    }
    // Counted from the folder instead of taken from a constant. The product also sets how many
    // messages the bare runs exchange, so a listing and its floor make the same number of round
    // trips and their total times can be divided directly.
    const int listedItems = static_cast<int>(ItemsInHostOrder(listed).size());
    const int listingValues = listedItems * kFields;

    Progress("svn status walks");
    std::vector<double> walks, plainWalks;
    for (int run = 0; run < kRuns; ++run) {
        // Both folders are walked in each round, so a slow spell of the machine touches both
        // series and not just one.
        walks.push_back(SvnStatusWalk(listed));
        plainWalks.push_back(SvnStatusWalk(plain));
    }
    const double walk = Median(walks);
    const double plainWalk = Median(plainWalks);

    Progress("bare socket round trips");
    std::vector<double> bare, bareCpu, bareP50, bareP99;
    for (int run = 0; run < kRuns; ++run) {
        // Each run gets a fresh process, and its figures come back as Results. The 0 asks for no
        // busy processes beside it.
        const Results trips = Isolated([&](Results& r) { BareSocketRoundTrips(listingValues, 0, r); });
        bare.push_back(Get(trips, "seconds"));
        bareCpu.push_back(Get(trips, "cpu"));
        bareP50.push_back(Get(trips, "p50"));
        bareP99.push_back(Get(trips, "p99"));
    }
    const double socket = Median(bare);
    const double socketCpu = Median(bareCpu);
    const double socketP50 = Median(bareP50);
    const double socketP99 = Median(bareP99);
    // Also used further down for the sorting floor. With 60 300 messages in 0.603 s this is 10 µs.
    const double perMessage = socket / listingValues;

    Progress("bare transport round trips");
    std::vector<double> transportTrips;
    for (int run = 0; run < kRuns; ++run) {
        // Sends as many messages as the bare socket runs, which is what lets the transport row
        // divide one total by the other.
        transportTrips.push_back(
            Get(Isolated([&](Results& r) { BareTransportRoundTrips(listingValues, r); }), "seconds"));
    }
    const double transport = Median(transportTrips);

    Progress("cold and warm listing");
    // One process yields the cold and warm times, the latencies and the processor time. If it
    // fails, all the rows that draw on it fail together.
    const Results listing = Isolated([&](Results& r) { MeasureListing(listed, kWarmPasses, 0, r); });

    const std::string busyText = std::to_string(kBusyProcesses) + " busy processes";
    std::vector<std::string> notes;
    // How fast either goes beside busy processes depends on where the
    // scheduler happens to put the processes, which changes from one run to
    // the next by several times: so the two are measured in pairs, one after
    // the other, each pair giving a ratio.
    Progress("bare socket round trips and warm listings beside " + busyText);
    std::vector<double> warmBusyRuns, socketBusyRuns, busyRatios, busyLoads;
    bool busyComplete = true;
    for (int run = 0; run < kBusyRuns; ++run) {
        const Results trips = Isolated([&](Results& r) { BareSocketRoundTrips(listingValues, kBusyProcesses, r); });
        const Results busy = Isolated([&](Results& r) { MeasureListing(listed, kWarmPasses, kBusyProcesses, r); });
        // NoteMissing stands to the left of && so that it runs in each round. The other way round,
        // the first incomplete run would end the evaluation early and later runs would leave no
        // note.
        busyComplete = NoteMissing(notes, "warm listing beside " + busyText, busy, "warm_missing") && busyComplete;
        warmBusyRuns.push_back(Get(busy, "warm"));
        socketBusyRuns.push_back(Get(trips, "seconds"));
        // Divided within the pair, before any median is taken, so that both times come from
        // neighbouring moments.
        busyRatios.push_back(warmBusyRuns.back() / socketBusyRuns.back());
        busyLoads.push_back(Get(busy, "load"));
    }
    // These are iterators into busyRatios and are read only when the row is built, so the vector
    // must not change until then.
    const auto [fewestBusy, mostBusy] = std::minmax_element(busyRatios.begin(), busyRatios.end());

    Progress("first screens");
    std::vector<double> screenCold, screenRunning;
    bool screenColdComplete = true, screenRunningComplete = true;
    for (int run = 0; run < kRuns; ++run) {
        // The cold and the running case alternate within a round. The flag says whether the status
        // cache program is started before the plugin.
        const Results cold = Isolated([&](Results& r) { MeasureFirstScreen(plain, false, r); });
        const Results running = Isolated([&](Results& r) { MeasureFirstScreen(plain, true, r); });
        screenCold.push_back(Get(cold, "seconds"));
        screenRunning.push_back(Get(running, "seconds"));
        // The call comes first here too, so that each incomplete run is noted.
        screenColdComplete = NoteMissing(notes, "first screen, program not running", cold) && screenColdComplete;
        screenRunningComplete = NoteMissing(notes, "first screen, program running", running) && screenRunningComplete;
    }

    Progress("one client among 50 busy ones");
    // The client alone and the client in the crowd are measured in one process, and the row
    // compares the two.
    const Results crowd = Isolated([&](Results& r) { MeasureAmongBusyClients(listed, r); });

    Progress("sorting by one column");
    const Results sort = Isolated([&](Results& r) { MeasureSort(plain, r); });
    Progress("plugin heap");
    const Results heap = Isolated([&](Results& r) { MeasureHeap(wc.Root(), heapFolder, r); });
    Progress("program memory over ten folders");
    const Results memory = Isolated([&](Results& r) { MeasureProgramMemory(wc, {}, r); });
    Progress("program memory while evicting");
    const Results evictions = Isolated([&](Results& r) { MeasureProgramMemory(wc, evictingOptions, r); });

    // Cold and warm have a missing count each, so a gap in the cold pass does not void the warm
    // rows. Notes are printed in the order they are added, which puts those of the repeated runs
    // first.
    const bool coldComplete = NoteMissing(notes, "cold listing", listing, "cold_missing");
    const bool warmComplete = NoteMissing(notes, "warm listing", listing, "warm_missing");
    const bool sortComplete = NoteMissing(notes, "sorting", sort);
    const bool heapComplete = NoteMissing(notes, "plugin heap", heap);
    const bool memoryComplete = NoteMissing(notes, "program memory", memory);
    const bool evictionsComplete = NoteMissing(notes, "program memory while evicting", evictions);

    const double warm = Get(listing, "warm");
    const double cold = Get(listing, "cold");
    // Stays a double so that a failed sort keeps its NaN; a conversion to an integer would lose
    // it.
    const double sortItems = Get(sort, "items");
    const std::string socketText = SecondsText(socket) + " (" + MicrosText(perMessage) + " a message)";
    const std::string listingText = std::to_string(listedItems) + " items × 6 columns";

    // Rows are printed in the order they are added.
    std::vector<Row> rows;
    // With a warm listing of 0.66 s and a socket time of 0.60 s the ratio is 1.10, which meets the
    // 1.2 asked here.
    rows.push_back({"Warm listing, " + listingText + ", median of " + std::to_string(kWarmPasses),
                    SecondsText(warm) + " (" + MicrosText(warm / listingValues) + " a value)",
                    "bare socket round trip " + SecondsText(socket), warm / socket, "≤ 1.2×", 1.2, warmComplete});
    // The same quotient under a stricter limit: the 1.10 of that example would be a "no" in this
    // row.
    rows.push_back({"Warm listing against the shared-memory goal", SecondsText(warm),
                    "bare socket round trip " + SecondsText(socket), warm / socket, "≤ 0.5×", 0.5, warmComplete});
    // The two times shown are medians of their own series, while the ratio is the median of the
    // pairs' ratios, so dividing the shown times need not give it. Warm times 2, 3, 9 and socket
    // times 1, 4, 3 have medians 3 and 3, yet the ratios 2, 0.75 and 3 have the median 2.
    const double warmBusy = Median(warmBusyRuns);
    const double socketBusy = Median(socketBusyRuns);
    rows.push_back({"Warm listing beside " + busyText + " (load average " + Format("%.1f", Median(busyLoads)) +
                        "), median of " + std::to_string(kBusyRuns) + " pairs of runs (ratios " +
                        Format("%.2f", *fewestBusy) + "–" + Format("%.2f", *mostBusy) + ")",
                    SecondsText(warmBusy) + " (" + MicrosText(warmBusy / listingValues) + " a value)",
                    "bare socket round trip beside them " + SecondsText(socketBusy), Median(busyRatios), "≤ 1.0×", 1.0,
                    busyComplete});
    // The plugin's and the program's shares are added because the base counts both ends of the
    // socket as well. None of the three is divided by listingValues, so they have to arrive as
    // seconds a value or a message.
    const double warmCpu = Get(listing, "host_cpu") + Get(listing, "program_cpu");
    rows.push_back({"Warm listing, processor time a value (plugin " + MicrosText(Get(listing, "host_cpu")) +
                        " + program " + MicrosText(Get(listing, "program_cpu")) + ")",
                    MicrosText(warmCpu), "bare round trip, both ends " + MicrosText(socketCpu), warmCpu / socketCpu,
                    "none set (not skewed by a busy machine)", std::nan(""), warmComplete});
    // The floor is a sum, since a cold listing needs the statuses read once and then a round trip
    // a value: 0.2 s of walking and 0.6 s of messages make 0.8 s.
    rows.push_back({"Cold listing, " + listingText + ", fresh plugin, program not running", SecondsText(cold),
                    "one walk + bare socket round trip " + SecondsText(walk + socket), cold / (walk + socket),
                    "none set", std::nan(""), coldComplete});
    // The base is the walk alone. The round trips of 50 × 6 = 300 values are left out of it; at 10
    // µs each they would add 3 ms.
    rows.push_back({"First screen (50 items × 6 columns of the 10 000-file folder), program not running",
                    SecondsText(Median(screenCold)), "one svn walk " + SecondsText(plainWalk),
                    Median(screenCold) / plainWalk, "≤ 1.3×", 1.3, screenColdComplete});
    rows.push_back({"First screen, program running, folder new to it", SecondsText(Median(screenRunning)),
                    "one svn walk " + SecondsText(plainWalk), Median(screenRunning) / plainWalk, "≤ 1.2×", 1.2,
                    screenRunningComplete});
    // The listing's median comes from one process, while socketP50 is the median of the medians of
    // kRuns processes.
    rows.push_back({"Per-value latency, warm, median", MicrosText(Get(listing, "p50")),
                    "bare round trip, median " + MicrosText(socketP50), Get(listing, "p50") / socketP50,
                    "≤ 1.2× (as the warm listing)", 1.2, warmComplete});
    rows.push_back({"Per-value latency, warm, 99th percentile", MicrosText(Get(listing, "p99")),
                    "bare round trip, 99th percentile " + MicrosText(socketP99), Get(listing, "p99") / socketP99,
                    "none set", std::nan(""), warmComplete});
    // No missing count is read for this measurement; it is taken as complete when its 99th
    // percentile is there.
    rows.push_back({"One client's round trip among 50 clients that ask without a pause, 99th percentile (median " +
                        MicrosText(Get(crowd, "among_p50")) + ")",
                    MicrosText(Get(crowd, "among_p99")),
                    "the same client alone, 99th percentile " + MicrosText(Get(crowd, "alone_p99")),
                    Get(crowd, "among_p99") / Get(crowd, "alone_p99"), "none set", std::nan(""),
                    !std::isnan(Get(crowd, "among_p99"))});
    // The floor scales with the number of values sorted: 10 000 of them at 10 µs each add 0.1 s to
    // the walk.
    rows.push_back(
        {"Sorting the 10 000-file folder by one column (" + Format("%.0f", sortItems) + " values), fresh plugin",
         SecondsText(Get(sort, "seconds")),
         "one walk + " + Format("%.0f", sortItems) + " bare round trips " +
             SecondsText(plainWalk + perMessage * sortItems),
         Get(sort, "seconds") / (plainWalk + perMessage * sortItems), "none set", std::nan(""), sortComplete});
    // A floor row has no limit, so it gets no verdict, and it leaves the last field at its default
    // of complete.
    rows.push_back({"Bare socket round trip, " + std::to_string(listingValues) + " × 524/16 bytes", socketText, "",
                    std::nan(""), "the floor", std::nan("")});
    rows.push_back({"Bare socket round trip beside " + busyText,
                    SecondsText(socketBusy) + " (" + MicrosText(socketBusy / listingValues) + " a message)",
                    "bare socket round trip " + SecondsText(socket), socketBusy / socket, "the floor", std::nan("")});
    rows.push_back(
        {"Bare transport round trip (shared memory channel), " + std::to_string(listingValues) + " × 524/16 bytes",
         SecondsText(transport) + " (" + MicrosText(transport / listingValues) + " a message)",
         "bare socket round trip " + SecondsText(socket), transport / socket, "the floor", std::nan("")});
    rows.push_back({"`svn status -v --depth immediates`, one walk of the listed folder", SecondsText(walk), "",
                    std::nan(""), "the floor", std::nan("")});
    rows.push_back({"`svn status -v --depth immediates`, one walk of the 10 000-file folder", SecondsText(plainWalk),
                    "", std::nan(""), "the floor", std::nan("")});
    // In the memory rows with a limit the base is the goal itself, so the ratio is the share of it
    // that was used and the limit is 1.0. Growth of 2.4 MB gives 0.80 and a "yes".
    rows.push_back({"Plugin heap growth, 10 000-entry folder cache", MiBText(Get(heap, "growth")), "3 MB",
                    Get(heap, "growth") / (3 * kMiB), "≤ 3 MB", 1.0, heapComplete});
    rows.push_back({"Program peak resident (VmHWM), " + Format("%.0f", Get(memory, "items")) + " items in ten folders",
                    MiBText(Get(memory, "peak")), "64 MB", Get(memory, "peak") / (64 * kMiB), "≤ 64 MB", 1.0,
                    memoryComplete});
    rows.push_back({"Program resident (VmRSS) after serving them", MiBText(Get(memory, "resident")), "64 MB",
                    Get(memory, "resident") / (64 * kMiB), "≤ 64 MB", 1.0, memoryComplete});
    // The number of evicted folders is worked out from the two constants, not measured.
    const std::string evicting = "the same with room for " + Format("%.0f", kEvictionItemLimit) + " items, " +
                                 std::to_string(kFolders - kFoldersThatFit) + " folders evicted";
    rows.push_back({"Program peak resident (VmHWM), " + evicting, MiBText(Get(evictions, "peak")), "64 MB",
                    Get(evictions, "peak") / (64 * kMiB), "≤ 64 MB", 1.0, evictionsComplete});
    rows.push_back({"Program resident (VmRSS) after the evictions", MiBText(Get(evictions, "resident")), "64 MB",
                    Get(evictions, "resident") / (64 * kMiB), "≤ 64 MB", 1.0, evictionsComplete});
    // Shows whether evicting keeps memory level: 40 MB before and 42 MB after give 1.05. It has no
    // limit and so no verdict.
    rows.push_back({"Program resident after the evictions, against before them", MiBText(Get(evictions, "resident")),
                    "after the " + std::to_string(kFoldersThatFit) + " folders that fit " +
                        MiBText(Get(evictions, "resident_fit")),
                    Get(evictions, "resident") / Get(evictions, "resident_fit"), "none set", std::nan(""),
                    evictionsComplete});

    // Starts out zeroed, so the names are empty strings should uname fail.
    utsname machine{};
    uname(&machine);
    char date[32];
    const std::time_t now = std::time(nullptr);
    // gmtime matches the "UTC" written in the format. The text takes 20 characters and its end
    // mark, which fits in 32.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::string load;
    // Only the first field, the one-minute average, is printed. If the file cannot be read the
    // string stays empty, and the substr below gives an empty text too.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf(
        "Measured %s on %s %s, %u cores (load average at the end: %s); median of %d runs where the "
        "measure is short.\n\n",
        date, machine.sysname, machine.release, std::thread::hardware_concurrency(),
        load.substr(0, load.find(' ')).c_str(), kRuns);
    PrintTable(rows);
    if (!notes.empty()) {
        // The blank line ends the Markdown table, so the notes become a list and not further rows.
        std::printf("\n");
        for (const std::string& note : notes) {
            std::printf("- %s\n", note.c_str());
        }
    }
    // Status 0 means that the table was printed. Missed targets and incomplete measurements do not
    // change it.
    return 0;
}
