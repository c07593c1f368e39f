// Named and unnamed events and mutexes, and waiting on them.
#include <string>
#include <vector>

#include "tests/conformance/report.h"

namespace conformance {
namespace {

std::u16string Name(const char16_t* object) { return std::u16string(u"TarnwickConformance.") + object; }

HANDLE Event(Line& line, BOOL manualReset, BOOL initialState, const std::u16string& name) {
    SetLastError(ERROR_SUCCESS);
    const HANDLE event = CreateEventW(nullptr, manualReset, initialState, Wide(name.c_str()));
    line.Number("created", event != nullptr).Error(GetLastError());
    return event;
}

HANDLE Mutex(Line& line, const std::u16string& name) {
    SetLastError(ERROR_SUCCESS);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(name.c_str()));
    line.Number("created", mutex != nullptr).Error(GetLastError());
    return mutex;
}

void Wait(Line& line, HANDLE object, DWORD milliseconds = 0) {
    const DWORD result = WaitForSingleObject(object, milliseconds);
    line.Number("wait", result);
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

const Case kCases[] = {
    {"events.auto_reset_consumed",
     [](Line& line) {
         const HANDLE event = Event(line, FALSE, FALSE, Name(u"auto"));
         Wait(line, event);
         line.Number("set", SetEvent(event));
         Wait(line, event);
         Wait(line, event);
         Close(line, event);
     }},
    {"events.auto_reset_set_twice_wakes_once",
     [](Line& line) {
         const HANDLE event = Event(line, FALSE, FALSE, Name(u"twice"));
         line.Number("set", SetEvent(event)).Number("set", SetEvent(event));
         Wait(line, event);
         Wait(line, event);
         Close(line, event);
     }},
    {"events.manual_reset_stays",
     [](Line& line) {
         const HANDLE event = Event(line, TRUE, FALSE, Name(u"manual"));
         line.Number("set", SetEvent(event));
         Wait(line, event);
         Wait(line, event);
         line.Number("reset", ResetEvent(event));
         Wait(line, event);
         Close(line, event);
     }},
    {"events.initially_signalled",
     [](Line& line) {
         const HANDLE event = Event(line, FALSE, TRUE, Name(u"initial"));
         Wait(line, event);
         Wait(line, event);
         Close(line, event);
     }},
    {"events.open_existing_keeps_kind_and_state",
     [](Line& line) {
         const HANDLE first = Event(line, FALSE, FALSE, Name(u"existing"));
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
         const HANDLE second = Event(line, FALSE, FALSE, Name(u"gone"));
         Wait(line, second);
         Close(line, second);
     }},
    {"events.names_are_case_sensitive",
     [](Line& line) {
         const HANDLE upper = Event(line, FALSE, FALSE, Name(u"CASE"));
         const HANDLE lower = Event(line, FALSE, FALSE, Name(u"case"));
         Close(line, lower);
         Close(line, upper);
     }},
    {"events.unnamed_are_separate",
     [](Line& line) {
         const HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         const HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         line.Number("created", first != nullptr && second != nullptr).Number("set", SetEvent(first));
         Wait(line, second);
         Wait(line, first);
         Close(line, second);
         Close(line, first);
     }},
    {"events.wait_times_out",
     [](Line& line) {
         const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         Wait(line, event, 20);
         Close(line, event);
     }},
    {"events.closed_handle",
     [](Line& line) {
         const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
    {"events.name_taken_by_mutex",
     [](Line& line) {
         const HANDLE mutex = Mutex(line, Name(u"taken"));
         const HANDLE event = Event(line, FALSE, FALSE, Name(u"taken"));
         if (event != nullptr) {
             Close(line, event);
         }
         Close(line, mutex);
     }},
    {"mutexes.name_taken_by_event",
     [](Line& line) {
         const HANDLE event = Event(line, FALSE, FALSE, Name(u"taken2"));
         const HANDLE mutex = Mutex(line, Name(u"taken2"));
         if (mutex != nullptr) {
             Close(line, mutex);
         }
         Close(line, event);
     }},
    {"mutexes.exists_while_held",
     [](Line& line) {
         const HANDLE first = Mutex(line, Name(u"mutex"));
         const HANDLE second = Mutex(line, Name(u"mutex"));
         Close(line, second);
         const HANDLE third = Mutex(line, Name(u"mutex"));
         Close(line, third);
         Close(line, first);
         const HANDLE fourth = Mutex(line, Name(u"mutex"));
         Close(line, fourth);
     }},
};

}  // namespace

std::vector<Case> EventCases() { return {std::begin(kCases), std::end(kCases)}; }

}  // namespace conformance
