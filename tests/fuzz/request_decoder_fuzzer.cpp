// The status cache program's first look at a request: any bytes a client
// sends, of any length.
#include "protocol/messages.h"
#include "tests/fuzz/fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

void DecodeAnyMessage(Bytes message) {
    const auto path = protocol::DecodeRequest(message);
    if (!path) {
        return;
    }
    FUZZ_CHECK(!path->empty() && path->size() <= protocol::kMaxPathUnits);
    FUZZ_CHECK(path->find(u'\0') == std::u16string::npos);
    // The plugin's own request for the path asks for the same path, in a
    // message of the form this one had: a path has one form only.
    const std::vector<std::uint8_t> own = protocol::EncodeRequest(*path);
    FUZZ_CHECK(protocol::DecodeRequest(own) == path);
    FUZZ_CHECK(own.size() == message.size());
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::fuzz::DecodeAnyMessage({data, size});
    return 0;
}
