// In-place replacement of every occurrence of one text by another, for the
// text rules of the path forms and of URL escaping.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

template <class Char>
void ReplaceAll(std::basic_string<Char>& text, std::basic_string_view<Char> from, std::basic_string_view<Char> to) {
    for (auto at = text.find(from); at != std::basic_string<Char>::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace tarnwick
