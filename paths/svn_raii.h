// Owners for the Subversion library's pools and errors, so that no caller can
// leak a pool or drop an error object on any of its exits.
#pragma once

#include <string>

#include <apr_pools.h>
#include <svn_error.h>
#include <svn_pools.h>

namespace tarnwick {

class AprPool {
public:
    // A pool under `parent`, or a top-level pool for a null parent.
    explicit AprPool(apr_pool_t* parent = nullptr) : m_pool(svn_pool_create_ex(parent, nullptr)) {}
    ~AprPool() { apr_pool_destroy(m_pool); }
    AprPool(const AprPool&) = delete;
    AprPool& operator=(const AprPool&) = delete;

    apr_pool_t* get() const { return m_pool; }

private:
    apr_pool_t* m_pool;
};

// Holds the result of one library call; the error is cleared when the owner
// goes, whether anyone looked at it or not.
class SvnError {
public:
    explicit SvnError(svn_error_t* error) : m_error(error) {}
    ~SvnError() { svn_error_clear(m_error); }
    SvnError(const SvnError&) = delete;
    SvnError& operator=(const SvnError&) = delete;

    explicit operator bool() const { return m_error != nullptr; }
    // Whether `code` is anywhere in the error's chain.
    bool Has(apr_status_t code) const { return m_error != nullptr && svn_error_find_cause(m_error, code) != nullptr; }
    apr_status_t Code() const { return m_error != nullptr ? m_error->apr_err : 0; }
    // The library's own explanation of the error, for a log.
    std::string Message() const {
        char text[512] = {};
        return m_error != nullptr ? svn_err_best_message(m_error, text, sizeof text) : "";
    }

private:
    svn_error_t* m_error;
};

}  // namespace tarnwick
