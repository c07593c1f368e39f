// Named and unnamed events and mutexes, and waiting on them.
#include <string>
#include <vector>

#include "tests/conformance/report.h"

namespace conformance {
namespace {

// Events and mutexes share one namespace, so an object name used by two cases would tie them
// together if a handle stayed open.
std::u16string Name(const char16_t* object) { return std::u16string(u"TarnwickConformance.") + object; }

// Making a name that exists succeeds too, with ERROR_ALREADY_EXISTS, so the error is reported even
// on success. Clearing it first keeps out one left by an earlier call.
HANDLE Event(Line& line, BOOL manualReset, BOOL initialState, const std::u16string& name) {
    SetLastError(ERROR_SUCCESS);
    const HANDLE event = CreateEventW(nullptr, manualReset, initialState, Wide(name.c_str()));
    line.Number("created", event != nullptr).Error(GetLastError());
    return event;
}

// Made without an owner: the cases look only at whether the name exists, not at locking.
HANDLE Mutex(Line& line, const std::u16string& name) {
    SetLastError(ERROR_SUCCESS);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(name.c_str()));
    line.Number("created", mutex != nullptr).Error(GetLastError());
    return mutex;
}

// With 0 milliseconds this only polls: 0 when the object is signalled, 258 (WAIT_TIMEOUT) when
// not. A successful wait on an auto-reset event also resets it, so the order of waits matters.
void Wait(Line& line, HANDLE object, DWORD milliseconds = 0) {
    const DWORD result = WaitForSingleObject(object, milliseconds);
    line.Number("wait", result);
    // Only WAIT_FAILED sets an error; after a timeout the last error would be a leftover.
    if (result == WAIT_FAILED) {
        line.Error(GetLastError());
    }
}

void Close(Line& line, HANDLE object) {
    const BOOL closed = CloseHandle(object);
    line.Number("closed", closed);
    if (!closed) {
        line.Error(GetLastError());
    }
}

// An event made alone, worked on step by step, then closed.
enum class Step { Wait, Set, Reset };

struct EventSteps {
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    const char16_t* object;
    std::vector<Step> steps;
};

// In auto_reset_consumed the waits give 258, then after the set 0, then 258 again, because the
// first successful wait uses up the signal. Setting twice does not count up, so
// auto_reset_set_twice_wakes_once gives 0 and then 258. The manual event gives 0 twice and 258
// only after its reset.
const EventSteps kEventSteps[] = {
    {"auto_reset_consumed", FALSE, FALSE, u"auto", {Step::Wait, Step::Set, Step::Wait, Step::Wait}},
    {"auto_reset_set_twice_wakes_once", FALSE, FALSE, u"twice", {Step::Set, Step::Set, Step::Wait, Step::Wait}},
    {"manual_reset_stays", TRUE, FALSE, u"manual", {Step::Set, Step::Wait, Step::Wait, Step::Reset, Step::Wait}},
    {"initially_signalled", FALSE, TRUE, u"initial", {Step::Wait, Step::Wait}},
};

// The steps share one event and run in the order listed, so each result depends on the steps
// before it.
void RunSteps(const EventSteps& c, Line& line) {
    const HANDLE event = Event(line, c.manualReset, c.initialState, Name(c.object));
    for (const Step step : c.steps) {
        switch (step) {
        case Step::Wait: Wait(line, event); break;
        case Step::Set: line.Number("set", SetEvent(event)); break;
        case Step::Reset: line.Number("reset", ResetEvent(event)); break;
        }
    }
    Close(line, event);
}

// A name that an object of the other kind holds: the second object is not made.
struct NameTaken {
    const char* name;
    const char16_t* object;
    bool eventHolds;
};

// The two rows use different object names, so that neither can meet the other's object.
const NameTaken kNamesTaken[] = {
    {"events.name_taken_by_mutex", u"taken", false},
    {"mutexes.name_taken_by_event", u"taken2", true},
};

void RunNameTaken(const NameTaken& c, Line& line) {
    // Chooses the kind to make under the one name; calling it with opposite values gives the
    // holder and then its rival.
    const auto make = [&](bool event) {
        return event ? Event(line, FALSE, FALSE, Name(c.object)) : Mutex(line, Name(c.object));
    };
    const HANDLE holder = make(c.eventHolds);
    const HANDLE second = make(!c.eventHolds);
    // On Windows the second call gives null, and then there is nothing to close.
    if (second != nullptr) {
        Close(line, second);
    }
    Close(line, holder);
}

const Case kEventCases[] = {
    {"events.open_existing_keeps_kind_and_state",
     [](Line& line) {
         const HANDLE first = Event(line, FALSE, FALSE, Name(u"existing"));
         // Asks for a manual-reset, signalled event, but the name exists, so both flags are
         // ignored. The first wait therefore times out, and after the set one wait takes the
         // signal and the next times out.
         const HANDLE second = Event(line, TRUE, TRUE, Name(u"existing"));
         Wait(line, first);
         line.Number("set", SetEvent(second));
         Wait(line, first);
         Wait(line, second);
         Close(line, second);
         Close(line, first);
     }},
    {"events.signal_reaches_other_handle",
     [](Line& line) {
         const HANDLE first = Event(line, FALSE, FALSE, Name(u"shared"));
         line.Number("set", SetEvent(first));
         // Opened after the set, to show that the state belongs to the object and not to the
         // handle. The wait through it uses up the signal, so the wait on the first handle times
         // out.
         const HANDLE second = Event(line, FALSE, FALSE, Name(u"shared"));
         Wait(line, second);
         Wait(line, first);
         Close(line, second);
         Close(line, first);
     }},
    {"events.gone_after_last_close",
     [](Line& line) {
         const HANDLE first = Event(line, FALSE, FALSE, Name(u"gone"));
         line.Number("set", SetEvent(first));
         Close(line, first);
         // Closing the only handle destroyed the signalled event. This makes a new one under the
         // old name, unsignalled, so the wait times out.
         const HANDLE second = Event(line, FALSE, FALSE, Name(u"gone"));
         Wait(line, second);
         Close(line, second);
     }},
    {"events.names_are_case_sensitive",
     [](Line& line) {
         const HANDLE upper = Event(line, FALSE, FALSE, Name(u"CASE"));
         // If case were ignored, this call would find the first event and report
         // ERROR_ALREADY_EXISTS.
         const HANDLE lower = Event(line, FALSE, FALSE, Name(u"case"));
         Close(line, lower);
         Close(line, upper);
     }},
    {"events.unnamed_are_separate",
     [](Line& line) {
         const HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         const HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         line.Number("created", first != nullptr && second != nullptr).Number("set", SetEvent(first));
         // Waits on the event that was not set first. A signal here would mean that the two share
         // their state.
         Wait(line, second);
         Wait(line, first);
         Close(line, second);
         Close(line, first);
     }},
    {"events.wait_times_out",
     [](Line& line) {
         const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         // Nothing sets the event, so the full 20 milliseconds pass; the other waits return at
         // once.
         Wait(line, event, 20);
         Close(line, event);
     }},
    {"events.closed_handle",
     [](Line& line) {
         const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         // No handle may be made after this close, since Windows can give the old value to a new
         // object and the calls below would then reach it.
         Close(line, event);
         Wait(line, event);
         const BOOL set = SetEvent(event);
         line.Number("set", set);
         if (!set) {
             line.Error(GetLastError());
         }
         Close(line, event);
     }},
    {"events.null_handle", [](Line& line) { Wait(line, nullptr); }},
};

const Case kMutexCases[] = {
    {"mutexes.exists_while_held",
     [](Line& line) {
         const HANDLE first = Mutex(line, Name(u"mutex"));
         const HANDLE second = Mutex(line, Name(u"mutex"));
         Close(line, second);
         // The first handle still holds the mutex, so this finds it existing although the second
         // was closed. The fourth comes after the last close and makes a new one.
         const HANDLE third = Mutex(line, Name(u"mutex"));
         Close(line, third);
         Close(line, first);
         const HANDLE fourth = Mutex(line, Name(u"mutex"));
         Close(line, fourth);
     }},
};

}  // namespace

// The prefix goes with the tables whose rows hold short names; the kNamesTaken rows carry full
// names, as they belong to two groups.
std::vector<Case> EventCases() {
    std::vector<Case> cases;
    AddCases(cases, "events.", kEventSteps, RunSteps);
    cases.insert(cases.end(), std::begin(kEventCases), std::end(kEventCases));
    AddCases(cases, "", kNamesTaken, RunNameTaken);
    cases.insert(cases.end(), std::begin(kMutexCases), std::end(kMutexCases));
    return cases;
}

}  // namespace conformance
