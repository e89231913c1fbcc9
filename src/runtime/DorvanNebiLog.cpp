#include <runtime/DorvanNebiLog.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace
{
// Cuts text at the first occurrence of marker, if any.
void CutAt(std::string& text, const char* marker)
{
    const std::size_t at = text.find(marker);
    if (at != std::string::npos)
    {
        text.erase(at);
    }
}

void RemoveAll(std::string& text, const std::string& piece)
{
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
    {
        text.erase(at, piece.size());
    }
}

// Cuts text at the "(" that opens its last parameter list, which the closing
// ")" found last belongs to; what follows it (" const") goes with it.
void CutParameters(std::string& text)
{
    int depth = 0;
    for (std::size_t i = text.rfind(')') + 1; i-- > 0;)
    {
        depth += text[i] == ')' ? 1 : text[i] == '(' ? -1 : 0;
        if (depth == 0)
        {
            text.erase(i);
            return;
        }
    }
}

// The qualified name without the return type before it and the template
// arguments in it: "const std::map<int, int> Q<X>::R" as "Q::R".
std::string QualifiedName(const std::string& text)
{
    std::string name;
    int depth = 0;
    for (char c : text)
    {
        depth += c == '<' ? 1 : 0;
        if (depth == 0 && c == ' ')
        {
            name.clear(); // what came so far was the return type
        }
        else if (depth == 0)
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
    const std::size_t before = last == std::string::npos || last == 0 ? std::string::npos : name.rfind("::", last - 1);
    return before == std::string::npos ? name : name.substr(before + 2);
}

std::string FunctionNameOf(std::string text)
{
    CutAt(text, " [with ");   // the template arguments of a function template
    CutAt(text, "::<lambda"); // a lambda is logged as the function it is in
    RemoveAll(text, "{anonymous}::");
    RemoveAll(text, "(anonymous namespace)::");
    if (text.find(')') != std::string::npos)
    {
        CutParameters(text);
    }
    return LastTwoParts(QualifiedName(text));
}
} // namespace

namespace DorvanNebi::runtime
{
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
