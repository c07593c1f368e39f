// The measurements of the performance table. Each records its figures by
// name in `results` and leaves out those it could not take; the table runs
// each in a process of its own (Isolated).
#pragma once

#include <string>
#include <vector>

#include "bench/performance_support.h"

namespace tarnwick::bench {

// The floors (floors.cpp).

// Seconds for one `svn status -v --depth immediates` of the folder.
double SvnStatusWalk(const std::string& folder);

// The floor of the socket: the same messages between two processes over the
// same kind of socket, with no work between; beside `busy` busy processes.
void BareSocketRoundTrips(int messages, int busy, Results& results);

// The floor of the pipe's own transport: the plugin's pipe client (the
// shared memory channel it offers) against an echo that takes the channel
// and answers on it the way the status cache program does: watching the
// slot for a moment after each reply, then sleeping on the doorbell.
void BareTransportRoundTrips(int messages, Results& results);

// Listings (listing_measurements.cpp).

// Cold listing (fresh plugin, program not running) then warm listings of the
// same folder, with the time of every warm value; the warm ones beside
// `busy` busy processes.
void MeasureListing(const std::string& folder, int warmPasses, int busy, Results& results);

// One client's round trips to the status cache program, alone and then
// while many other clients ask without a pause, as many hosts listing at
// once would: a round of the serving loop should cost what its ready
// clients cost, not what all its clients do.
void MeasureAmongBusyClients(const std::string& folder, Results& results);

// The first screen of a folder the plugin has never listed.
void MeasureFirstScreen(const std::string& folder, bool programRunning, Results& results);

// A host sorting by one column right after start: that column of every item.
void MeasureSort(const std::string& folder, Results& results);

// Memory (memory_measurements.cpp).

// Heap the plugin keeps for a 10 000-entry folder cache: measured after a
// first lookup in the small top folder of the working copy (which does the
// one-time set-up) and after a lookup that fills the cache with the folder.
void MeasureHeap(const std::string& top, const std::string& folder, Results& results);

// With room for the items of two of the ten folders, the program evicts an
// older folder for each folder from the third on. Its resident memory once
// the folders that fit are served is the level it should come back to.
constexpr int kFoldersThatFit = 2;
constexpr int kEvictionItemLimit = 25'000;

// The program's memory after serving every item of ten 10 000-item folders,
// started with `programOptions`, and after the folders that fit.
void MeasureProgramMemory(const BenchWorkingCopy& wc, const std::vector<std::string>& programOptions, Results& results);

}  // namespace tarnwick::bench
