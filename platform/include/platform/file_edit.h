// One change of a file that a person or another program keeps, such as
// another program's configuration, made so that the file is never lost or
// damaged: edits of one file take turns, the new content and a copy of the
// old one are written in full to files of names no one can foresee before
// anything is renamed, and the file is replaced in one step.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

class FileEdit {
public:
    // Reads the file at `path` (through a symbolic link: the file it names,
    // so that the link stays) once no other FileEdit of it, in this process
    // or another, is under way, and holds it until this one ends. The file
    // must be a regular file of at most `limit` bytes that belongs to this
    // user (a replacement would belong to this user) and that a new file may
    // stand in for; else Ready() is false and Error() says why. A pipe or a
    // device given as the file is refused without waiting on it.
    FileEdit(const std::string& path, std::size_t limit);
    ~FileEdit();
    FileEdit(const FileEdit&) = delete;
    FileEdit& operator=(const FileEdit&) = delete;

    bool Ready() const { return m_lock.Valid(); }
    // Why the file could not be read, or why the last Replace failed.
    const std::string& Error() const { return m_error; }
    // The file that is changed: `path`, or the file its link names.
    const std::string& Target() const { return m_target; }
    const std::string& Content() const;

    // Puts `content` in place of the file, with its permissions, after
    // keeping the content as read in a new file: Target() + `copyStem` +
    // `copyExtension`, or, when that name is taken, with "-2", "-3", ...
    // after the stem (an existing file, or a link planted there, is never
    // written). Returns the name of the copy, or nothing, with Error() set:
    // then the file is as it was and no copy stays.
    std::optional<std::string> Replace(const std::string& content, const std::string& copyStem,
                                       const std::string& copyExtension);

private:
    struct AsRead;

    void Fail(const std::string& reason);
    std::optional<std::string> KeepCopy(const std::string& copyStem, const std::string& copyExtension);

    std::size_t m_limit;
    std::string m_target;
    std::unique_ptr<AsRead> m_read;  // the file as read, and what a replacement must keep or check
    UniqueFd m_lock;
    std::string m_error;
};

}  // namespace platform
