/*
 * Keeps one path in several textual forms and fills in missing ones on demand. A setter stores
 * either the Windows form or the slash form; each can be derived from the other, the UTF-8 form
 * comes from the slash form, and an empty string marks a form not yet made. Disk facts, once
 * settled, are kept until Clear, so later changes on disk go unnoticed. Returned pointers and
 * references lead into the object and last only until it changes.
 */
#include "paths/working_copy_path.h"

#include <svn_dirent_uri.h>
#include <svn_error.h>
#include <svn_path.h>

#include "paths/replace_all.h"
#include "paths/url_path_helpers.h"
#include "platform/posix.h"
#include "platform/windows.h"

namespace tarnwick {
namespace {

constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";
constexpr std::size_t kLongFormThreshold = 248;

void Replace(std::u16string& text, char16_t from, char16_t to) {
    for (char16_t& c : text) {
        if (c == from) {
            c = to;
        }
    }
}

// For text that is empty or made of separators alone the search gives npos, and npos + 1 is 0, so
// everything is erased.
void TrimTrailing(std::u16string& text, char16_t separator) { text.erase(text.find_last_not_of(separator) + 1); }

// A bare drive ("C:") means its root.
void CompleteBareDrive(std::u16string& text, char16_t separator) {
    if (text.size() == 2 && text[1] == u':') {
        text += separator;
    }
}

// The library's canonical form, or the empty text where it has none. The
// checked variants are used because host file names are outside input and
// the unchecked ones abort the process on text they cannot canonicalise.
template <class Canonicalize>
std::string CanonicalOrEmpty(Canonicalize canonicalize, const std::string& text, apr_pool_t* pool) {
    const char* canonical = nullptr;
    svn_error_t* error = canonicalize(&canonical, nullptr, text.c_str(), pool, pool);
    if (error != nullptr) {
        svn_error_clear(error);
        return {};
    }
    // The library's result lives in the pool; the copy outlives it.
    return canonical != nullptr ? std::string(canonical) : std::string();
}

}  // namespace

CWorkingCopyPath::CWorkingCopyPath(std::u16string_view text) { AssignSlashForm(text); }

void CWorkingCopyPath::Clear() {
    m_windowsForm.clear();
    m_longWindowsForm.clear();
    m_slashForm.clear();
    m_utf8Form.clear();
    m_folderKnown = false;
    m_existsKnown = false;
}

void CWorkingCopyPath::SetFromWindowsForm(const char16_t* text) {
    // A string view must not be built from a null pointer, so null counts as the empty text.
    SetFromWindowsForm(text != nullptr ? std::u16string_view(text) : std::u16string_view());
}

void CWorkingCopyPath::SetFromWindowsForm(std::u16string_view text) {
    Clear();
    m_windowsForm = text;
    ReplaceAll<char16_t>(m_windowsForm, kLongPathPrefix, u"");
    CompleteBareDrive(m_windowsForm, u'\\');
}

// Leaves the Windows form and the disk facts alone, so SubversionForm and SamePathAs can use it to
// fill in a missing slash form.
void CWorkingCopyPath::AssignSlashForm(std::u16string_view text) {
    m_slashForm = text;
    Replace(m_slashForm, u'\\', u'/');
    // The order of these steps matters: "\\?\C:\" has become "//?/C:/", turns into "//?/C:", then
    // "C:", and ends as "C:/".
    TrimTrailing(m_slashForm, u'/');
    ReplaceAll<char16_t>(m_slashForm, u"//?/", u"");
    CompleteBareDrive(m_slashForm, u'/');
    ReplaceAll<char16_t>(m_slashForm, u"file:////", u"file://");
    m_utf8Form.clear();
}

void CWorkingCopyPath::DeriveWindowsForm() {
    if (!m_windowsForm.empty() || m_slashForm.empty()) {
        return;
    }
    m_windowsForm = m_slashForm;
    Replace(m_windowsForm, u'/', u'\\');
    TrimTrailing(m_windowsForm, u'\\');
    CompleteBareDrive(m_windowsForm, u'\\');
}

const std::u16string& CWorkingCopyPath::LongOrWindowsForm() {
    DeriveWindowsForm();
    // The threshold counts the form without its prefix: 247 characters pass as they are, 248 get
    // the prefix.
    if (m_windowsForm.size() < kLongFormThreshold) {
        return m_windowsForm;
    }
    m_longWindowsForm.assign(kLongPathPrefix);
    m_longWindowsForm += m_windowsForm;
    return m_longWindowsForm;
}

const char16_t* CWorkingCopyPath::WindowsForm() { return LongOrWindowsForm().c_str(); }

const std::u16string& CWorkingCopyPath::WindowsFormText() {
    DeriveWindowsForm();
    return m_windowsForm;
}

// The pool serves only the library's work; the result points into this object.
const char* CWorkingCopyPath::SubversionForm(apr_pool_t* pool) {
    if (m_windowsForm.empty() && m_slashForm.empty()) {
        return "";
    }
    if (m_slashForm.empty()) {
        AssignSlashForm(m_windowsForm);
    }
    if (m_utf8Form.empty()) {
        // The library takes the system's own name, where a backslash that
        // the Windows form keeps apart from its separators is itself again.
        m_utf8Form = platform::PosixPathFromWindows(m_slashForm);
    }
    if (svn_path_is_url(m_utf8Form.c_str())) {
        // The unescaped text stays in the UTF-8 form; the escaped one is
        // made afresh for every request.
        m_escapedUrlForm = EscapeUrl(m_utf8Form);
        ReplaceAll<char>(m_escapedUrlForm, "file:////", "file://");
        m_escapedUrlForm = CanonicalOrEmpty(svn_uri_canonicalize_safe, m_escapedUrlForm, pool);
        return m_escapedUrlForm.c_str();
    }
    // The canonical text replaces the UTF-8 form. A refused or relative path leaves it empty, so
    // the next call makes it again from the slash form.
    m_utf8Form = CanonicalOrEmpty(svn_dirent_canonicalize_safe, m_utf8Form, pool);
    if (!m_utf8Form.empty() && !svn_dirent_is_absolute(m_utf8Form.c_str())) {
        m_utf8Form.clear();
    }
    return m_utf8Form.c_str();
}

void CWorkingCopyPath::QueryAttributes() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(LongOrWindowsForm().c_str(), GetFileExInfoStandard, &data)) {
        m_isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        m_exists = true;
        m_folderKnown = m_existsKnown = true;
        return;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        m_exists = m_isFolder = false;
        m_folderKnown = m_existsKnown = true;
        break;
    // A device that is not ready is taken for an existing folder, and that answer is kept.
    case ERROR_NOT_READY:
        m_exists = m_isFolder = true;
        m_folderKnown = m_existsKnown = true;
        break;
    default:
        // Something that cannot be examined now may be examinable later.
        m_exists = true;
        // No known flag is set here, so the next question asks the system again.
        m_isFolder = false;
        break;
    }
}

bool CWorkingCopyPath::IsFolder() {
    if (!m_folderKnown) {
        QueryAttributes();
    }
    return m_isFolder;
}

bool CWorkingCopyPath::ExistsOnDisk() {
    if (!m_existsKnown) {
        QueryAttributes();
    }
    return m_exists;
}

CWorkingCopyPath CWorkingCopyPath::FolderOrSelf() {
    // An item missing on disk is returned as it is; only an existing non-folder gives its parent.
    if (IsFolder() || !ExistsOnDisk()) {
        return *this;
    }
    return ParentDirectory();
}

// "C:\a" gives "C:\". For "C:\" the cut and completed text equals the input and is emptied, so
// climbing from parent to parent ends at an empty path.
CWorkingCopyPath CWorkingCopyPath::ParentDirectory() {
    DeriveWindowsForm();
    const auto lastBackslash = m_windowsForm.rfind(u'\\');
    std::u16string parent = lastBackslash == std::u16string::npos ? std::u16string()
                                                                  : m_windowsForm.substr(0, lastBackslash);
    CompleteBareDrive(parent, u'\\');
    if (parent == m_windowsForm || parent == u"\\") {
        parent.clear();
    }
    CWorkingCopyPath result;
    result.SetFromWindowsForm(parent);
    return result;
}

// Compares character by character, so a difference in case counts. This object's Windows form
// decides when present, otherwise the slash forms do. The other path may gain a form on the way,
// which is why it is not const.
bool CWorkingCopyPath::SamePathAs(CWorkingCopyPath& other) {
    if (!m_windowsForm.empty()) {
        other.DeriveWindowsForm();
        return m_windowsForm == other.m_windowsForm;
    }
    if (other.m_slashForm.empty()) {
        other.AssignSlashForm(other.m_windowsForm);
    }
    return m_slashForm == other.m_slashForm;
}

}  // namespace tarnwick
