// The system log (the journal), written under a program's name for as long
// as this lives.
#pragma once

#include <string>

namespace platform {

class SystemLog {
public:
    // `program` must outlive this: the log keeps the pointer.
    explicit SystemLog(const char* program);
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // One notice, with the process id beside the program's name.
    void Write(const std::string& line) const;
};

}  // namespace platform
