/*
 * Measures the heap growth of the plugin inside this process and the resident memory of the
 * separate status cache program. Both measurements start with the program running, ask the plugin
 * for values, and record how many were missing, because a memory figure means little if the
 * lookups behind it failed.
 */
#include <malloc.h>
#include <string>
#include <vector>

#include "bench/measurements.h"
#include "bench/plugin_session.h"
#include "platform/utf.h"

namespace tarnwick::bench {
namespace {

constexpr int kAuthorField = 0;

double HeapInUse() {
    // Large blocks are mapped outside the heap arenas and appear only in hblkhd, so both counters
    // are needed to see a big cache.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

}  // namespace

void MeasureHeap(const std::string& top, const std::string& folder, Results& results) {
    Session session(true);
    if (!session.Ready()) {
        return;
    }
    // A folder's own lookup walks the folder itself.
    const bool topAnswered = session.plugin->Text(platform::Utf16(top), kAuthorField) == kAuthor;
    const double before = HeapInUse();
    const std::u16string file = platform::Utf16(folder + "/file00000.txt");
    const bool folderAnswered = session.plugin->Text(file, kAuthorField) == kAuthor;
    const double after = HeapInUse();
    results["growth"] = after - before;
    // Ranges from 0 to 2, one for each lookup that did not return the expected author.
    results["missing"] = (topAnswered ? 0 : 1) + (folderAnswered ? 0 : 1);
}

void MeasureProgramMemory(const BenchWorkingCopy& wc, const std::vector<std::string>& programOptions,
                          Results& results) {
    Session session(true, programOptions);
    if (!session.Ready()) {
        return;
    }
    int missing = 0, items = 0;
    for (int folder = 0; folder < kFolders; ++folder) {
        std::vector<std::u16string> names = ItemsInHostOrder(wc.Folder(folder));
        missing += AskAll(*session.plugin, names, {kTextStatusField}, false).missing;
        items += static_cast<int>(names.size());
        // With two folders that fit, this is read after folder 1, before the third folder causes
        // evictions.
        if (folder + 1 == kFoldersThatFit) {
            results["resident_fit"] = session.program.Memory().second;
        }
    }
    const auto [peak, current] = session.program.Memory();
    results["items"] = items;
    results["missing"] = missing;
    results["peak"] = peak;
    results["resident"] = current;
}

}  // namespace tarnwick::bench
