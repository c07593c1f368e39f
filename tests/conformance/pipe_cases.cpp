// Client ends of message-mode named pipes against a server in this process:
// opening, waiting, and transactions at once and overlapped, with replies
// that fit, do not fit, or never come because the server leaves.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/conformance/backend.h"
#include "tests/conformance/report.h"

namespace conformance {
namespace {

// Each case passes its own suffix, so no two cases share a pipe; u"busy" gives
// \\.\pipe\TarnwickConformance.busy.
std::u16string PipeName(const char16_t* name) { return std::u16string(u"\\\\.\\pipe\\TarnwickConformance.") + name; }

// OPEN_EXISTING never creates the pipe, so a server has to be there first. `flags` is 0 for a
// handle whose calls block, or FILE_FLAG_OVERLAPPED for one whose calls may stay pending.
HANDLE Open(const std::u16string& name, DWORD flags) {
    return CreateFileW(Wide(name.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

void ReportOpen(Line& line, HANDLE pipe) {
    line.Number("opened", pipe != INVALID_HANDLE_VALUE);
    if (pipe == INVALID_HANDLE_VALUE) {
        line.Error(GetLastError());
    }
}

void ReportWait(Line& line, const std::u16string& name, DWORD milliseconds) {
    const BOOL waited = WaitNamedPipeW(Wide(name.c_str()), milliseconds);
    line.Number("waited", waited);
    if (!waited) {
        line.Error(GetLastError());
    }
}

// A pipe with its server and one client; the client reads messages unless
// `byteMode`, and is overlapped unless `atOnce`.
class Connection {
public:
    // The server is made before the client opens, since CreateFileW finds a pipe only if it
    // exists. The line gets `opened`, an error if that failed, `accepted`, and then `message_mode`
    // unless `byteMode` is set.
    Connection(Line& line, const char16_t* name, bool atOnce, bool byteMode = false)
        : m_line(line), m_name(PipeName(name)), m_server(ServePipe(m_name)) {
        m_pipe = Open(m_name, atOnce ? 0 : FILE_FLAG_OVERLAPPED);
        ReportOpen(line, m_pipe);
        // A server waits for a client that never came.
        line.Number("accepted", m_pipe != INVALID_HANDLE_VALUE && m_server->Accept());
        // A client handle starts in byte read mode whatever the pipe's type, so reading by
        // messages has to be switched on here, before a transaction.
        if (!byteMode) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            line.Number("message_mode", SetNamedPipeHandleState(m_pipe, &mode, nullptr, nullptr));
        }
        m_overlapped.hEvent = m_event;
    }
    // The client's handles close in this body, before the members are destroyed, so the server
    // object outlives the client's end.
    ~Connection() {
        if (m_pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(m_pipe);
        }
        CloseHandle(m_event);
    }
    // A copy would close the same handles a second time, and a pending call holds the address of
    // this object's m_overlapped.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    PipeServer& Server() { return *m_server; }
    Line& Report() { return m_line; }
    HANDLE Pipe() const { return m_pipe; }
    HANDLE Event() const { return m_event; }
    const std::u16string& Name() const { return m_name; }

    // Sends `request` and receives into a buffer of `replySize` bytes;
    // overlapped unless `atOnce`.
    BOOL Transact(const std::string& request, DWORD replySize, bool atOnce) {
        // The '#' filling shows any byte that was counted but not written, and 0xFFFF marks a
        // count that the call left alone.
        m_reply.assign(replySize, '#');
        m_bytes = 0xFFFF;
        std::string message = request;
        const BOOL result = TransactNamedPipe(m_pipe, message.data(), static_cast<DWORD>(message.size()),
                                              m_reply.data(), replySize, &m_bytes, atOnce ? nullptr : &m_overlapped);
        // Taken before the line is written, since recording may itself change the last error.
        const DWORD error = GetLastError();
        m_line.Number("transact", result);
        if (!result) {
            m_line.Error(error);
        }
        // ERROR_MORE_DATA is a failure that still delivers the start of the reply, so the bytes
        // are reported. A pending call returns FALSE with ERROR_IO_PENDING and has none to report
        // yet.
        if (result || error == ERROR_MORE_DATA) {
            ReportReply();
        }
        // Puts the code back for the callers, which test for ERROR_IO_PENDING to decide whether an
        // answer is still due.
        SetLastError(error);
        return result;
    }

    // Collects the outcome of an overlapped Transact through m_overlapped. With `wait` FALSE an
    // unfinished call fails at once with ERROR_IO_INCOMPLETE; with TRUE this blocks until the call
    // completes, so something must make the server answer or leave.
    void Result(BOOL wait) {
        m_bytes = 0xFFFF;
        const BOOL result = GetOverlappedResult(m_pipe, &m_overlapped, &m_bytes, wait);
        m_line.Number("result", result);
        const DWORD error = GetLastError();
        if (!result) {
            m_line.Error(error);
        }
        if (result || error == ERROR_MORE_DATA) {
            ReportReply();
        }
    }

    // A signalled event prints as event=0 (WAIT_OBJECT_0) and a timeout as event=258
    // (WAIT_TIMEOUT). The event is manual-reset, so waiting does not clear the signal.
    void WaitForEvent(DWORD milliseconds) { m_line.Number("event", WaitForSingleObject(m_event, milliseconds)); }

    // What the server got, then its answer.
    void Answer(const std::string& reply) {
        m_line.Bytes("request", m_server->Receive().value_or("<none>"));
        m_server->Send(reply);
    }

    // The answer to a pending overlapped transaction, and what the client
    // then collects once its event is set.
    void AnswerAndCollect(const std::string& reply) {
        Answer(reply);
        // The wait is capped at a second and the result is then asked for without waiting, so a
        // reply that never completes gives a timeout and an error, not a hang.
        WaitForEvent(1000);
        Result(FALSE);
    }

    // The raw count is printed, but a count above the buffer size shows an empty reply: 0xFFFF
    // against 16 bytes gives substr(0, 0), while 8 of 8 gives all eight bytes.
    void ReportReply() {
        m_line.Number("bytes", m_bytes).Bytes("reply", m_reply.substr(0, m_bytes <= m_reply.size() ? m_bytes : 0));
    }

private:
    Line& m_line;
    std::u16string m_name;
    // Declared after m_name because members are built in declaration order and ServePipe takes the
    // finished name.
    std::unique_ptr<PipeServer> m_server;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED m_overlapped{};
    // A member and not a local of Transact, because a pending call writes into it after Transact
    // has returned.
    std::string m_reply;
    DWORD m_bytes = 0;
};

// The server answers from its own thread while the client's call waits.
void AnswerInBackground(Connection& connection, const std::string& reply, const std::function<void()>& client,
                        std::chrono::milliseconds delay = {}) {
    std::string request;
    // A call made at once blocks this thread, so the answer has to come from another. The server
    // thread touches the server and `request` but not the line, which keeps the order of the
    // line's entries fixed.
    std::thread server([&] {
        request = connection.Server().Receive().value_or("<none>");
        std::this_thread::sleep_for(delay);
        connection.Server().Send(reply);
    });
    client();
    server.join();
    // Read after the join, when the server thread has finished writing it, so it follows the
    // client's entries in the line.
    connection.Report().Bytes("request", request);
}

// Receive comes before Close so that the server leaves with the request taken and the reply still
// owed, while the client's call is waiting for it.
void LeaveInBackground(Connection& connection, const std::function<void()>& client) {
    std::thread server([&] {
        connection.Server().Receive();
        connection.Server().Close();
    });
    client();
    server.join();
}

// One request and its answer, the client's call made at once (the server
// answering from its own thread meanwhile) or overlapped.
struct OneTransaction {
    const char* name;
    const char16_t* pipe;
    bool atOnce;
    DWORD replySize;
    std::string reply;
};

const OneTransaction kOneTransaction[] = {
    {"transact_at_once", u"at_once", true, 16, "answer"},
    {"empty_reply", u"empty", false, 16, ""},
    {"reply_larger_than_buffer_at_once", u"large_at_once", true, 8, "0123456789abcdefghij"},
    {"reply_larger_than_buffer_overlapped", u"large_overlapped", false, 8, "0123456789abcdefghij"},
};

void RunOneTransaction(const OneTransaction& c, Line& line) {
    Connection connection(line, c.pipe, c.atOnce);
    if (c.atOnce) {
        AnswerInBackground(connection, c.reply, [&] { connection.Transact("ask", c.replySize, true); });
        return;
    }
    // An overlapped Transact returns while the reply is still due, so this same thread can go on
    // to play the server.
    connection.Transact("ask", c.replySize, false);
    connection.AnswerAndCollect(c.reply);
}

const Case kCases[] = {
    {"pipes.no_server",
     [](Line& line) {
         const std::u16string name = PipeName(u"nobody");
         ReportOpen(line, Open(name, FILE_FLAG_OVERLAPPED));
         ReportWait(line, name, 50);
     }},
    {"pipes.busy_server",
     [](Line& line) {
         const std::u16string name = PipeName(u"busy");
         const auto server = ServePipe(name);
         const HANDLE first = Open(name, FILE_FLAG_OVERLAPPED);
         ReportOpen(line, first);
         // The first handle stays open through this open and the wait below, so both meet a server
         // that already has a client.
         const HANDLE second = Open(name, FILE_FLAG_OVERLAPPED);
         ReportOpen(line, second);
         ReportWait(line, name, 30);
         for (const HANDLE pipe : {first, second}) {
             if (pipe != INVALID_HANDLE_VALUE) {
                 CloseHandle(pipe);
             }
         }
     }},
    {"pipes.wait_for_free_server",
     [](Line& line) {
         const std::u16string name = PipeName(u"free");
         const auto server = ServePipe(name);
         ReportWait(line, name, 1000);
     }},
    {"pipes.message_mode_with_collection_count",
     [](Line& line) {
         // `byteMode` is true here so that the constructor sets no mode and the call below is the
         // first to do so on this handle.
         Connection connection(line, u"collection", false, true);
         DWORD mode = PIPE_READMODE_MESSAGE;
         DWORD count = 1;
         const BOOL set = SetNamedPipeHandleState(connection.Pipe(), &mode, &count, nullptr);
         line.Number("set", set);
         if (!set) {
             line.Error(GetLastError());
         }
     }},
    {"pipes.transact_in_byte_mode",
     [](Line& line) {
         Connection connection(line, u"bytes", false, true);
         // The server is asked for a request only when the call is pending; a call refused
         // outright leaves nothing to answer or collect.
         if (!connection.Transact("ask", 16, false) && GetLastError() == ERROR_IO_PENDING) {
             connection.Answer("answer");
             connection.Result(TRUE);
         }
     }},
    {"pipes.transact_overlapped_pending",
     [](Line& line) {
         Connection connection(line, u"pending", false);
         connection.Transact("ask", 16, false);
         // Nothing has answered yet, so these two entries show the event and the result of an
         // unfinished call. The same transaction is then answered and collected.
         connection.WaitForEvent(0);
         connection.Result(FALSE);
         connection.AnswerAndCollect("answer");
     }},
    {"pipes.transact_overlapped_result_waits",
     [](Line& line) {
         Connection connection(line, u"result_waits", false);
         // The reply comes late, so that the wait for the result is asked
         // before it: what is compared is whether that wait waits.
         AnswerInBackground(
             connection, "answer",
             [&] {
                 if (!connection.Transact("ask", 16, false) && GetLastError() == ERROR_IO_PENDING) {
                     connection.Result(TRUE);
                 }
             },
             std::chrono::milliseconds(300));
     }},
    {"pipes.transact_resets_signalled_event",
     [](Line& line) {
         Connection connection(line, u"stale_event", false);
         // The event stays set until something resets it, so the zero wait after Transact tells
         // the two apart: event=258 if the call reset it, event=0 if the old signal survived.
         line.Number("set", SetEvent(connection.Event()));
         connection.Transact("ask", 16, false);
         connection.WaitForEvent(0);
         connection.AnswerAndCollect("answer");
     }},
    {"pipes.transact_after_cut_reply",
     [](Line& line) {
         Connection connection(line, u"after_cut", false);
         // The reply has 20 bytes and the buffer 8: 01234567 fits, and the 12 bytes 89abcdefghij
         // are left over when the next transaction starts.
         connection.Transact("ask", 8, false);
         connection.AnswerAndCollect("0123456789abcdefghij");
         // What is left of the cut reply may stand in the way; the wait is
         // bounded, so the case ends either way.
         if (!connection.Transact("again", 16, false) && GetLastError() == ERROR_IO_PENDING) {
             connection.AnswerAndCollect("second");
         }
     }},
    {"pipes.reply_waiting_before_transact",
     [](Line& line) {
         Connection connection(line, u"unasked", false);
         // The server speaks before it is asked, so Transact starts with an unread message in the
         // pipe.
         line.Number("sent", connection.Server().Send("unasked"));
         if (!connection.Transact("ask", 16, false) && GetLastError() == ERROR_IO_PENDING) {
             connection.AnswerAndCollect("answer");
         }
     }},
    {"pipes.second_transact_while_pending",
     [](Line& line) {
         Connection connection(line, u"twice", false);
         connection.Transact("ask", 16, false);
         connection.Transact("again", 16, false);
         connection.AnswerAndCollect("answer");
     }},
    {"pipes.server_leaves_mid_transaction_at_once",
     [](Line& line) {
         Connection connection(line, u"leaves_at_once", true);
         LeaveInBackground(connection, [&] { connection.Transact("ask", 16, true); });
     }},
    {"pipes.server_leaves_mid_transaction_overlapped",
     [](Line& line) {
         Connection connection(line, u"leaves_overlapped", false);
         connection.Transact("ask", 16, false);
         // Receiving before closing places the server's leaving between the request and its reply.
         line.Bytes("request", connection.Server().Receive().value_or("<none>"));
         connection.Server().Close();
         connection.WaitForEvent(1000);
         connection.Result(FALSE);
     }},
    {"pipes.server_gone_before_transact",
     [](Line& line) {
         Connection connection(line, u"gone", false);
         connection.Server().Close();
         connection.Transact("ask", 16, false);
     }},
};

}  // namespace

// AddCases keeps a reference to each row and no copy, so the table must outlive the returned
// cases; kOneTransaction does, having static storage. The entries of kCases already carry full
// names and are copied as they are.
std::vector<Case> PipeCases() {
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    AddCases(cases, "pipes.", kOneTransaction, RunOneTransaction);
    return cases;
}

}  // namespace conformance
