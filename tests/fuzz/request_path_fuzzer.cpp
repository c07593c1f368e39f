// The status cache program's whole request path: its serving loop and its
// status service run in this process on a real socket, over the project's
// sample working copy (made once per process), and a client asks them what
// the input says. Each step of the input (see Steps) is one of:
// - a message: the payload as it is (op bit 0 clear), or a request for the
//   item of the working copy whose name, relative to the working copy, the
//   payload holds in UTF-16 units (bit 0 set). It goes over the socket, with
//   a message channel offered (bit 2; bit 3 makes the offer one the program
//   must refuse), or over the channel once the program took one;
// - bytes written anywhere into the channel's file, as a hostile client
//   writes them (bit 4; the payload is an offset and the bytes), and a
//   doorbell;
// - bit 5 first closes the connection and opens a new one.
// Whatever comes, the program answers a well-formed request with a reply of
// the reply's size and closes the connection after a malformed one, each in
// time, and never crashes.
#include <apr_general.h>
#include <svn_dso.h>
#include <svn_pools.h>
#include <svn_utf.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/local_socket.h"
#include "platform/message_channel.h"
#include "platform/pipe_listener.h"
#include "platform/posix.h"
#include "protocol/messages.h"
#include "statuscache/pipe_server.h"
#include "statuscache/status_service.h"
#include "tests/fuzz/fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

// Long beside any answer the program gives, even on a machine busy with
// other work: it answers with what it knows after its own wait for a walk.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

constexpr std::uint8_t kWorkingCopyItem = 0x01;
constexpr std::uint8_t kOfferChannel = 0x04;
constexpr std::uint8_t kDefectiveOffer = 0x08;
constexpr std::uint8_t kHostileWrite = 0x10;
constexpr std::uint8_t kReconnect = 0x20;

statuscache::ServiceOptions ServiceLimits() {
    statuscache::ServiceOptions options;
    // Small, so that eviction is met too, and so that the watches this
    // process takes leave plenty to the user's other programs.
    options.limits.maxFolders = 64;
    options.limits.maxItems = 5000;
    options.maxWatches = 128;
    return options;
}

statuscache::ServerOptions ServerTimes() {
    statuscache::ServerOptions options;
    options.idleExitMs = std::uint64_t{1} << 40;
    // Shorter than the program's own, so that an input whose request waits
    // for walks costs a fraction of a second.
    options.walkWaitMs = 250;
    // It leaves soon after its socket file goes (see ~ServedProgram).
    options.socketCheckMs = 50;
    return options;
}

// What the program sets up of APR and the Subversion library before it
// serves: the walks on other threads rely on it.
class SubversionRuntime {
public:
    SubversionRuntime() {
        apr_initialize();
        m_pool = svn_pool_create(nullptr);
        svn_error_clear(svn_dso_initialize2());
        svn_utf_initialize2(TRUE, m_pool);
    }
    ~SubversionRuntime() {
        svn_pool_destroy(m_pool);
        apr_terminate();
    }
    SubversionRuntime(const SubversionRuntime&) = delete;
    SubversionRuntime& operator=(const SubversionRuntime&) = delete;

private:
    apr_pool_t* m_pool = nullptr;
};

class ServedProgram {
public:
    ServedProgram()
        : m_workingCopy(MakeSampleWorkingCopy(m_folder)),
          m_workingCopyWindows(platform::WindowsFormFromPosix(m_workingCopy)) {
        setenv("TARNWICK_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
        m_socketPath = platform::PipeSocketPath(u"\\\\.\\pipe\\TSVNCache-fuzz");
        if (m_listener.Open(m_socketPath) != platform::PipeListener::Claim::Listening) {
            Fail(__FILE__, __LINE__, "the program's socket can be opened");
        }
        m_server = std::thread(
            [this] { statuscache::PipeServer(m_listener, m_service, ServerTimes(), [](const std::string&) {}).Run(); });
    }
    ~ServedProgram() {
        unlink(m_socketPath.c_str());
        m_server.join();
    }
    ServedProgram(const ServedProgram&) = delete;
    ServedProgram& operator=(const ServedProgram&) = delete;

    const std::string& SocketPath() const { return m_socketPath; }
    std::vector<std::uint8_t> RequestForItem(std::u16string_view relativeName) const {
        return protocol::EncodeRequest(m_workingCopyWindows + u"\\" + std::u16string(relativeName));
    }

private:
    SubversionRuntime m_subversion;
    ScratchFolder m_folder;
    std::string m_workingCopy;
    std::u16string m_workingCopyWindows;
    std::string m_socketPath;
    statuscache::StatusService m_service{ServiceLimits()};
    platform::PipeListener m_listener;
    std::thread m_server;
};

enum class Outcome { Replied, Closed };

platform::UniqueFd Connect(const std::string& path) {
    const auto address = platform::LocalSocketAddress::Of(path);
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    FUZZ_CHECK(address && fd.Valid());
    FUZZ_CHECK(connect(fd.Get(), address->Get(), address->Size()) == 0);
    return fd;
}

// A file of a channel's size that the client could still shrink or grow.
platform::UniqueFd UnsealedChannelFile(int channelFile) {
    struct stat info {};
    platform::UniqueFd file(memfd_create("tarnwick-fuzz", MFD_CLOEXEC));
    FUZZ_CHECK(file.Valid() && fstat(channelFile, &info) == 0 && ftruncate(file.Get(), info.st_size) == 0);
    return file;
}

class Client {
public:
    explicit Client(const std::string& socketPath) : m_socketPath(socketPath), m_socket(Connect(socketPath)) {}

    void Reconnect() {
        m_socket = Connect(m_socketPath);
        m_channel.reset();
        m_taken = false;
        m_tampered = false;
    }

    void Send(std::uint8_t op, Bytes message) {
        const Outcome outcome = m_taken ? SendOnChannel(message) : SendOnSocket(op, message);
        if (!m_tampered) {
            FUZZ_CHECK((outcome == Outcome::Replied) == protocol::DecodeRequest(message).has_value());
        }
        if (outcome == Outcome::Closed) {
            Reconnect();
        }
    }

    // Writes `bytes` into the channel's file at `offset` (wrapped into the
    // file), as a client may at any moment, and rings.
    void Tamper(std::uint32_t offset, Bytes bytes) {
        if (!m_taken) {
            return;
        }
        struct stat info {};
        FUZZ_CHECK(fstat(m_channel->File(), &info) == 0);
        const auto size = static_cast<std::size_t>(info.st_size);
        const std::size_t at = offset % size;
        const std::size_t length = std::min(bytes.size(), size - at);
        FUZZ_CHECK(pwrite(m_channel->File(), bytes.data(), length, static_cast<off_t>(at)) ==
                   static_cast<ssize_t>(length));
        m_tampered = true;
        if (!platform::RingDoorbell(m_socket.Get())) {
            Reconnect();
        }
    }

private:
    Outcome SendOnSocket(std::uint8_t op, Bytes message) {
        std::unique_ptr<platform::MessageChannel> offer;
        platform::UniqueFd defective;
        int offered = -1;
        if ((op & kOfferChannel) != 0) {
            offer = platform::MessageChannel::Create();
            FUZZ_CHECK(offer != nullptr);
            if ((op & kDefectiveOffer) != 0) {
                defective = UnsealedChannelFile(offer->File());
                offered = defective.Get();
            } else {
                offered = offer->File();
            }
        }
        if (platform::SendWithFile(m_socket.Get(), message, offered, MSG_NOSIGNAL) < 0) {
            return Outcome::Closed;
        }
        std::uint8_t reply[64];
        platform::UniqueFd passed;
        const ssize_t length = Await(reply, passed);
        if (length <= 0) {
            FUZZ_CHECK(!passed.Valid());
            return Outcome::Closed;
        }
        CheckReply({reply, std::min(sizeof reply, static_cast<std::size_t>(length))}, length);
        // Passed back: the program took the channel, which it does with a
        // well-formed offer only, and the first request that comes with one.
        if (passed.Valid()) {
            FUZZ_CHECK(offer != nullptr && offered == offer->File() && offer->IsFile(passed.Get()));
            m_channel = std::move(offer);
            m_taken = true;
        } else {
            FUZZ_CHECK(offer == nullptr || offered != offer->File());
        }
        return Outcome::Replied;
    }

    Outcome SendOnChannel(Bytes message) {
        if (!m_channel->PostRequest(message) && !platform::RingDoorbell(m_socket.Get())) {
            return Outcome::Closed;
        }
        const auto deadline = Clock::now() + kAnswerLimit;
        std::uint8_t reply[64];
        for (;;) {
            // Said asleep before the last look, so that a reply posted after
            // it comes with a doorbell, as the plugin's own client does.
            std::optional<std::size_t> length = m_channel->TakeReply(reply);
            if (!length) {
                m_channel->SetClientSleeping(true);
                length = m_channel->TakeReply(reply);
            }
            if (length) {
                CheckReply({reply, std::min(sizeof reply, *length)}, static_cast<ssize_t>(*length));
                return Outcome::Replied;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            FUZZ_CHECK(left.count() > 0);
            if (WaitReadable(m_socket.Get(), left)) {
                // A doorbell, or the end of the connection.
                std::uint8_t doorbell = 0;
                if (recv(m_socket.Get(), &doorbell, 1, MSG_TRUNC | MSG_DONTWAIT) == 0) {
                    return Outcome::Closed;
                }
            }
        }
    }

    // The length of the next message (0 at the end of the connection), or
    // nothing in time, which fails the run.
    ssize_t Await(std::span<std::uint8_t> into, platform::UniqueFd& passed) {
        FUZZ_CHECK(WaitReadable(m_socket.Get(), kAnswerLimit));
        const ssize_t length = platform::ReceiveWithFile(m_socket.Get(), into, MSG_TRUNC | MSG_DONTWAIT, passed);
        return length < 0 ? 0 : length;
    }

    // A reply is exactly the reply's size, zero outside its three fields.
    static void CheckReply(Bytes reply, ssize_t length) {
        FUZZ_CHECK(length == static_cast<ssize_t>(protocol::kReplySize));
        protocol::ReplyBytes bytes{};
        std::copy(reply.begin(), reply.end(), bytes.begin());
        FUZZ_CHECK(protocol::EncodeReply(protocol::DecodeReply(bytes)) == bytes);
    }

    std::string m_socketPath;
    platform::UniqueFd m_socket;
    std::unique_ptr<platform::MessageChannel> m_channel;
    bool m_taken = false;
    // Bytes were written into the channel's file: what the program does with
    // the next request is then only bounded, not known.
    bool m_tampered = false;
};

ServedProgram& Program() {
    static ServedProgram program;
    return program;
}

void Converse(Bytes input) {
    const ServedProgram& program = Program();
    Client client(program.SocketPath());
    Steps steps(input);
    while (const auto step = steps.Next()) {
        if ((step->op & kReconnect) != 0) {
            client.Reconnect();
        }
        if ((step->op & kHostileWrite) != 0) {
            client.Tamper(LeadingWord(step->payload), AfterLeadingWord(step->payload));
        } else if ((step->op & kWorkingCopyItem) != 0) {
            const auto request = program.RequestForItem(Utf16Units(step->payload));
            client.Send(step->op, request);
        } else {
            client.Send(step->op, step->payload);
        }
    }
}

}  // namespace
}  // namespace tarnwick::fuzz

// The Subversion library keeps its working-copy databases open in APR's
// pools, whose memory LeakSanitizer does not look into: what SQLite holds
// for them would be reported as lost after every walk of a new folder.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsqlite3.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarnwick::fuzz::Program();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::fuzz::Converse({data, size});
    return 0;
}
