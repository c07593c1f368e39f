// Ctrl+C (SIGINT) and a request to end (SIGTERM) met as one more thing a wait
// can end on, so that a program waiting for input stops in order instead of
// being cut off. While this lives, the calling thread receives those two
// signals only here; what it did with them before comes back afterwards.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SignalDescriptor;

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the signals could not be taken over; Error() says why.
    bool Valid() const;
    // Why setting up or the last wait failed, as "call: reason".
    const std::string& Error() const { return m_error; }

    enum class Wake { Readable, Stop, Failed };
    // Waits until descriptor `fd` has something to read (or is closed) or a
    // stop is asked for; a stop wins when both are there, and is used up.
    Wake WaitReadable(int fd);

private:
    std::unique_ptr<SignalDescriptor> m_signals;
    std::string m_error;
};

}  // namespace platform
