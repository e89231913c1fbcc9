#include <runtime/DorvanNebiLog.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace
{
// The position of the "(" that matches the ")" at close, read backwards.
std::size_t MatchingOpenBefore(const std::string& text, std::size_t close)
{
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;)
    {
        if (text[i] == ')')
        {
            ++depth;
        }
        else if (text[i] == '(' && --depth == 0)
        {
            return i;
        }
    }
    return std::string::npos;
}

// Cuts text at the start of the first occurrence of marker, if any.
void CutAt(std::string& text, const std::string& marker)
{
    const std::size_t at = text.find(marker);
    if (at != std::string::npos)
    {
        text.erase(at);
    }
}

// Removes every occurrence of piece.
void RemoveAll(std::string& text, const std::string& piece)
{
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
    {
        text.erase(at, piece.size());
    }
}

// The text without its parameter list and what follows it (" const").
std::string WithoutParameters(std::string text)
{
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos)
    {
        const std::size_t open = MatchingOpenBefore(text, close);
        if (open != std::string::npos)
        {
            text.erase(open);
        }
    }
    return text;
}

// The qualified name after the return type: what follows the last blank that
// is outside template arguments.
std::string WithoutReturnType(const std::string& text)
{
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '<')
        {
            ++depth;
        }
        else if (text[i] == '>')
        {
            --depth;
        }
        else if (text[i] == ' ' && depth == 0)
        {
            start = i + 1;
        }
    }
    return text.substr(start);
}

// "Q<X>::R" as "Q::R".
std::string WithoutTemplateArguments(const std::string& text)
{
    std::string name;
    int depth = 0;
    for (char c : text)
    {
        depth += c == '<' ? 1 : 0;
        if (depth == 0)
        {
            name += c;
        }
        depth -= c == '>' ? 1 : 0;
    }
    return name;
}

// The last two parts of a qualified name.
std::string LastTwoParts(const std::string& name)
{
    const std::size_t last = name.rfind("::");
    if (last == std::string::npos || last < 2)
    {
        return name;
    }
    const std::size_t before = name.rfind("::", last - 1);
    return before == std::string::npos ? name : name.substr(before + 2);
}
} // namespace

namespace DorvanNebi::runtime
{
std::string FunctionNameOf(const std::string& prettyFunction)
{
    std::string text = prettyFunction;
    CutAt(text, " [with ");   // the template arguments of a function template
    CutAt(text, "::<lambda"); // a lambda is logged as the function it is in
    RemoveAll(text, "{anonymous}::");
    RemoveAll(text, "(anonymous namespace)::");
    return LastTwoParts(WithoutTemplateArguments(WithoutReturnType(WithoutParameters(text))));
}

const char* CallSiteFunction(const char* prettyFunction)
{
    // Each function's text is one array for the whole run: keyed by its
    // address, each name is made once and kept. Never destroyed, as records
    // may still be made while the process exits.
    static auto* const mutex = new std::mutex;
    static auto* const names = new std::unordered_map<const char*, std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    auto found = names->find(prettyFunction);
    if (found == names->end())
    {
        found = names->emplace(prettyFunction, FunctionNameOf(prettyFunction)).first;
    }
    return found->second.c_str();
}
} // namespace DorvanNebi::runtime
