// A cursor over one declaration in the host's syntax, for the parser and the checker.
// Internal to the host library.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "session.h"

namespace plugin_host {

inline bool IsNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

inline bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A cursor over one declaration; every method either consumes what it names or leaves the
// position alone and gives false.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    std::size_t Position() const { return at_; }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

    bool SkipSpaces()
    {
        const std::size_t start = at_;
        while (!AtEnd() && text_[at_] == ' ')
            ++at_;
        return at_ != start;
    }

    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++at_;
        return true;
    }

    bool Take(std::string_view s)
    {
        if (text_.substr(at_, s.size()) != s)
            return false;
        at_ += s.size();
        return true;
    }

    // An identifier; `dotted` allows a namespace path such as Xojo.Core.Dictionary.
    std::string Name(bool dotted = false)
    {
        const std::size_t start = at_;
        if (!IsNameStart(Peek()))
            return {};
        while (!AtEnd() && (IsNameChar(text_[at_]) ||
                            (dotted && text_[at_] == '.' && at_ + 1 < text_.size() && IsNameStart(text_[at_ + 1]))))
            ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

    // A keyword followed by a blank, without regard to case.
    bool Keyword(std::string_view word)
    {
        if (at_ + word.size() >= text_.size() || !SameName(text_.substr(at_, word.size()), word) ||
            text_[at_ + word.size()] != ' ')
            return false;
        at_ += word.size();
        SkipSpaces();
        return true;
    }

    void Rewind(std::size_t at) { at_ = at; }

    std::string Rest()
    {
        std::string rest(text_.substr(at_));
        at_ = text_.size();
        return rest;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace plugin_host
