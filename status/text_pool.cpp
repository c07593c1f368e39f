/*
 * Stores each distinct text once and hands out pointers to the stored copies; Clear ends those
 * pointers, while the empty text lives as long as the pool.
 */
#include "status/text_pool.h"

#include <new>
#include <string_view>

namespace tarnwick {

const char* TextPool::Intern(const char* text) {
    if (text == nullptr) {
        return m_emptyText;
    }
    const std::string_view wanted(text);
    if (const auto found = m_texts.find(wanted); found != m_texts.end()) {
        return found->c_str();
    }
    try {
        return m_texts.emplace(wanted).first->c_str();
    } catch (const std::bad_alloc&) {
        return m_emptyText;
    }
}

void TextPool::Clear() { m_texts.clear(); }

}  // namespace tarnwick
