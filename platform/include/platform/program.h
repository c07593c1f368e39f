// What a program needs to know about the system it runs on: its arguments,
// its own folder, the user's settings folder and whether someone watches its
// error output.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8 text. POSIX hands them over as they are;
// Windows hands `main` text in the ANSI code page, which cannot hold every
// file name, so there they are read again from the UTF-16 command line.
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv) : m_texts(Read(argc, argv)) {
        for (const std::string& text : m_texts) {
            m_values.push_back(text.c_str());
        }
        m_values.push_back(nullptr);
    }
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int Count() const { return static_cast<int>(m_texts.size()); }
    const char* const* Values() const { return m_values.data(); }

private:
    static std::vector<std::string> Read(int argc, char** argv);

    std::vector<std::string> m_texts;
    std::vector<const char*> m_values;  // into m_texts, null-terminated as argv is
};

// The folder of this program's executable (UTF-8), "." when it is not known.
std::string ProgramFolder();

// The folder of this user's Tarnwick settings (UTF-8): ConfigFolder() on
// POSIX, %APPDATA%\tarnwick on Windows; empty when it is not known.
std::string UserSettingsFolder();

// True when standard error is a terminal that can show a progress line
// redrawn in place.
bool StandardErrorIsTerminal();

}  // namespace platform
