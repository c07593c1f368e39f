// The plugin's reading of replies: its link to the status cache program asks
// about an item once per step of the input (see Steps), and a hostile
// program in this process, on the pipe the link connects to, answers each
// request as the step says:
// - op 0: the payload as the reply, over the socket;
// - op 1: the same, passing a file back with it: the channel the plugin
//   offered (op bit 2, which takes the channel) or a file of its own (a lie);
// - op 2: the payload as the reply on the channel, once taken (else as op 0);
// - op 3: no reply, the connection closed.
// On the channel every reply goes there, as the plugin then listens there
// only. The plugin takes a reply of up to the reply's size (what it lacks
// reads as zero) and refuses a longer one or none, leaving its answer alone.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "paths/working_copy_path.h"
#include "platform/local_socket.h"
#include "platform/message_channel.h"
#include "platform/pipe_listener.h"
#include "platform/posix.h"
#include "protocol/messages.h"
#include "protocol/pipe_name.h"
#include "status/remote_cache_link.h"
#include "tests/fuzz/fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

constexpr std::chrono::milliseconds kWait{10'000};
constexpr std::uint8_t kTakeChannel = 0x04;

enum class Answer { Socket = 0, SocketWithFile = 1, Channel = 2, Close = 3 };

Answer AnswerOf(const Step& step) { return static_cast<Answer>(step.op & 3); }

// What the plugin makes of the answer: a reply of up to the reply's size, or none.
std::optional<protocol::CacheStatusResponse> Expected(const Step& step) {
    if (AnswerOf(step) == Answer::Close || step.payload.size() > protocol::kReplySize) {
        return std::nullopt;
    }
    protocol::ReplyBytes reply{};
    std::copy(step.payload.begin(), step.payload.end(), reply.begin());
    return protocol::DecodeReply(reply);
}

// The program's end of the pipe, answering one input's steps.
class HostileProgram {
public:
    HostileProgram(platform::PipeListener& listener, std::u16string expectedPath)
        : m_listener(listener), m_expectedPath(std::move(expectedPath)) {}

    void Answer(const Step& step) {
        AwaitRequest();
        const fuzz::Answer answer = AnswerOf(step);
        if (answer == Answer::Close) {
            Disconnect();
        } else if (m_channel) {
            if (m_channel->PostReply(step.payload)) {
                platform::RingDoorbell(m_connection.Get());
            }
        } else {
            platform::UniqueFd lie;
            int file = -1;
            if (answer == Answer::SocketWithFile) {
                if ((step.op & kTakeChannel) != 0 && m_offered.Valid()) {
                    m_channel = platform::MessageChannel::Adopt(std::move(m_offered));
                    FUZZ_CHECK(m_channel != nullptr);
                    file = m_channel->File();
                } else {
                    lie = platform::UniqueFd(memfd_create("tarnwick-fuzz-lie", MFD_CLOEXEC));
                    file = lie.Get();
                }
            }
            // A client that left already makes this fail, which is fine.
            (void)platform::SendWithFile(m_connection.Get(), step.payload, file, MSG_NOSIGNAL);
        }
        m_offered.Reset();
    }

private:
    // The next request, from the connection it comes on: the plugin opens a
    // new one after every failed transaction.
    void AwaitRequest() {
        std::vector<std::uint8_t> request(protocol::kMaxRequestSize + 1);
        for (;;) {
            if (!m_connection.Valid()) {
                FUZZ_CHECK(WaitReadable(m_listener.Descriptor(), kWait));
                m_connection = m_listener.Accept();
                continue;
            }
            if (m_channel) {
                if (const auto length = m_channel->TakeRequest(request)) {
                    CheckRequest({request.data(), std::min(*length, request.size())});
                    return;
                }
            }
            FUZZ_CHECK(WaitReadable(m_connection.Get(), kWait));
            platform::UniqueFd offered;
            const ssize_t length =
                platform::ReceiveWithFile(m_connection.Get(), request, MSG_TRUNC | MSG_DONTWAIT, offered);
            if (length <= 0) {
                Disconnect();
            } else if (m_channel) {
                // On the channel the socket carries doorbells only.
                FUZZ_CHECK(length == 1 && !offered.Valid());
            } else {
                m_offered = std::move(offered);
                CheckRequest({request.data(), std::min(static_cast<std::size_t>(length), request.size())});
                return;
            }
        }
    }

    // The plugin asks about its item in the request's own form.
    void CheckRequest(Bytes request) const { FUZZ_CHECK(protocol::DecodeRequest(request) == m_expectedPath); }

    void Disconnect() {
        m_connection.Reset();
        m_channel.reset();
        m_offered.Reset();
    }

    platform::PipeListener& m_listener;
    std::u16string m_expectedPath;
    platform::UniqueFd m_connection;
    platform::UniqueFd m_offered;
    std::unique_ptr<platform::MessageChannel> m_channel;
};

class Pipe {
public:
    Pipe() : m_item(platform::WindowsFormFromPosix(m_folder / "item")) {
        setenv("TARNWICK_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
        if (m_listener.Open(platform::PipeSocketPath(protocol::StatusPipeName())) !=
            platform::PipeListener::Claim::Listening) {
            Fail(__FILE__, __LINE__, "the status pipe's socket can be opened");
        }
    }

    void Converse(Bytes input) {
        std::vector<Step> steps;
        for (Steps reader(input); const auto step = reader.Next();) {
            steps.push_back(*step);
        }
        std::thread program([&] {
            HostileProgram hostile(m_listener, m_item);
            for (const Step& step : steps) {
                hostile.Answer(step);
            }
        });
        CRemoteCacheLink link;
        CWorkingCopyPath path(m_item);
        for (const Step& step : steps) {
            constexpr protocol::CacheStatusResponse kUntouched{0xAB, 0xCD, 0x12345678};
            protocol::CacheStatusResponse reply = kUntouched;
            const bool answered = link.QueryItemStatus(path, reply);
            const auto expected = Expected(step);
            FUZZ_CHECK(answered == expected.has_value());
            FUZZ_CHECK(reply == expected.value_or(kUntouched));
        }
        program.join();
    }

private:
    ScratchFolder m_folder;
    std::u16string m_item;
    platform::PipeListener m_listener;
};

Pipe& ThePipe() {
    static Pipe pipe;
    return pipe;
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarnwick::fuzz::ThePipe();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::fuzz::ThePipe().Converse({data, size});
    return 0;
}
