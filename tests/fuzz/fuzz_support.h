// What the fuzz targets share: a check that stops the run, the steps an input
// is read as, a scratch folder, and commands run for the set-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::fuzz {

// Reports the broken property and aborts, which libFuzzer records as a crash
// with the input that caused it.
[[noreturn]] void Fail(const char* file, int line, const char* property);

#define FUZZ_CHECK(property) ((property) ? static_cast<void>(0) : ::tarnwick::fuzz::Fail(__FILE__, __LINE__, #property))

using Bytes = std::span<const std::uint8_t>;

// One step of an input made of steps: an operation byte, a 16-bit
// little-endian length and that many bytes of payload. A length that runs
// past the end takes what is left, so every input reads as steps.
struct Step {
    std::uint8_t op;
    Bytes payload;
};

class Steps {
public:
    explicit Steps(Bytes input) : m_rest(input) {}
    std::optional<Step> Next();

private:
    Bytes m_rest;
};

// The payload's bytes taken as UTF-16 units, low byte first; an odd last
// byte is dropped.
std::u16string Utf16Units(Bytes bytes);
// The first four bytes as a little-endian number (missing bytes are zero),
// and what follows them.
std::uint32_t LeadingWord(Bytes bytes);
Bytes AfterLeadingWord(Bytes bytes);

// A new folder, in memory where the system offers a file system there (the
// targets write files at every input), removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a program (no shell) with extra environment entries ("NAME=value");
// aborts unless it succeeds. Its standard output, which it returns, without
// the last line break.
std::string RunOrAbort(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Makes the project's sample working copy (scripts/make-sample-working-copy)
// inside `folder`; its path.
std::string MakeSampleWorkingCopy(const ScratchFolder& folder);

// Whether `fd` became readable (or its peer left) within `limit`. A signal
// does not end the wait early: libFuzzer's own timer interrupts the targets'
// waits about once a minute.
bool WaitReadable(int fd, std::chrono::milliseconds limit);

void WriteFileOrAbort(const std::string& path, Bytes content);
std::string ReadFileOrAbort(const std::string& path);

}  // namespace tarnwick::fuzz
