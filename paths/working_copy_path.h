// One file-system item in every textual form the system needs, made on
// demand, with cached facts about it on disk.
#pragma once

#include <string>
#include <string_view>

struct apr_pool_t;

namespace tarnwick {

class CWorkingCopyPath {
public:
    CWorkingCopyPath() = default;
    explicit CWorkingCopyPath(std::u16string_view text);

    void Clear();
    void SetFromWindowsForm(const char16_t* text);
    void SetFromWindowsForm(std::u16string_view text);
    void AssignSlashForm(std::u16string_view text);

    // Windows form, or "\\?\" + Windows form from 248 characters on.
    const char16_t* WindowsForm();
    // Windows form, never with the long-path prefix.
    const std::u16string& WindowsFormText();
    // Canonical UTF-8 form for the Subversion library; "" for a relative path.
    const char* SubversionForm(apr_pool_t* pool);

    bool IsFolder();
    bool ExistsOnDisk();
    // Whether the item's folder lies in a Subversion working copy.
    bool IsInWorkingCopy();

    CWorkingCopyPath FolderOrSelf();
    CWorkingCopyPath ParentDirectory();

    bool SamePathAs(CWorkingCopyPath& other);

private:
    void DeriveWindowsForm();
    // The name to hand to the system: the long form from 248 characters on.
    const std::u16string& LongOrWindowsForm();
    void QueryAttributes();

    std::u16string m_windowsForm;
    std::u16string m_longWindowsForm;
    std::u16string m_slashForm;
    std::string m_utf8Form;
    std::string m_escapedUrlForm;
    bool m_folderKnown = false;
    bool m_isFolder = false;
    bool m_exists = false;
    bool m_existsKnown = false;
};

}  // namespace tarnwick
