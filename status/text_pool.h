// Deduplicated, owned 8-bit texts: the authors, paths and lock owners of one
// folder walk, stored once however many items share them.
#pragma once

#include <set>
#include <string>

namespace tarnwick {

class TextPool {
public:
    TextPool() = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;

    // The stored copy of `text`, made on first sight; the pool's own empty
    // text for a null `text` or when no copy can be made. The result stays
    // valid until Clear.
    const char* Intern(const char* text);
    void Clear();
    const char* EmptyText() const { return m_emptyText; }

private:
    // Node-based, so a stored text never moves; std::string orders its bytes
    // as unsigned values.
    std::set<std::string, std::less<>> m_texts;
    const char m_emptyText[1] = {'\0'};
};

}  // namespace tarnwick
