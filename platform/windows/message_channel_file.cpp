// The channel's memory file on Windows: a section of the paging file, whose
// size is fixed when it is made, as the seals fix it on Linux. Windows
// passes no handles along a pipe's messages, so the plugin there asks over
// the pipe itself and a server never adopts a channel; the doorbell is a
// one-byte message on the pipe.
#include <memory>

#include "descriptors.h"
#include "message_channel_layout.h"
#include "platform/message_channel.h"
#include "platform/owned_handle.h"
#include "platform/pipe_listener.h"

namespace platform {
namespace {

using channel_layout::kFileSize;

class Section : public windows::Source {
public:
    explicit Section(HANDLE section) { m_section.Reset(section); }
    void Completed(windows::Operation&, DWORD, DWORD) override {}
    HANDLE Get() const { return m_section.Get(); }

private:
    OwnedHandle m_section{nullptr};
};

std::uint8_t* Map(const UniqueFd& file) {
    const auto* section = windows::FindSourceOf<Section>(file.Get());
    if (section == nullptr) {
        return nullptr;
    }
    void* view = MapViewOfFile(section->Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kFileSize);
    MEMORY_BASIC_INFORMATION region{};
    // A section smaller than the channel maps no view of the channel's size.
    if (view != nullptr && (VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize < kFileSize)) {
        UnmapViewOfFile(view);
        view = nullptr;
    }
    return static_cast<std::uint8_t*>(view);
}

}  // namespace

std::unique_ptr<MessageChannel> MessageChannel::Create() {
    const HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(kFileSize), nullptr);
    if (section == nullptr) {
        return nullptr;
    }
    UniqueFd file(windows::AddDescriptor(std::make_unique<Section>(section)));
    return file.Valid() ? Adopt(std::move(file)) : nullptr;
}

std::unique_ptr<MessageChannel> MessageChannel::Adopt(UniqueFd file) {
    std::uint8_t* mapping = Map(file);
    if (mapping == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<MessageChannel>(new MessageChannel(std::move(file), mapping));
}

MessageChannel::~MessageChannel() { UnmapViewOfFile(m_mapping); }

bool MessageChannel::IsFile(int fd) const { return fd == m_file.Get(); }

bool RingDoorbell(int connection) {
    constexpr std::uint8_t kDoorbell[] = {'d'};
    return SendReply(connection, kDoorbell, -1);
}

}  // namespace platform
