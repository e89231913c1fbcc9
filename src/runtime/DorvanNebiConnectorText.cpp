/*
 * Turns exceptions into one-line text, converts between wxString and UTF-8, masks credentials in
 * JSON text, limits what may be parsed, renders agent answers for the log, and percent-encodes URI
 * path segments. The masking works on characters rather than on a parsed tree, so broken or
 * truncated JSON is masked too: MaskSecrets walks quoted strings with EndOfString, judges each
 * name with IsSecretName and NormalisedName, and skips the value with EndOfValue. LoggableAnswer
 * chains the rest: HasFewJsonValues first, then a parse, then MaskSecrets, then the length cut. No
 * state is shared beyond the constant tables.
 */
#include <runtime/DorvanNebiConnectorText.h>

#include <runtime/DorvanNebiConnectorConstants.h>

#include <CoreServices/JsonUtil.h>

#include <Poco/Exception.h>
#include <json/value.h>

#include <algorithm>
#include <cctype>

namespace
{
// Matched as endings of the normalised name, so "apiKey", "apiSceret" and "refreshToken" are all
// caught; "sceret" covers the agent's spelling.
const char* const kSecretNameEndings[] = {"key", "secret", "sceret", "token", "sessionid"};
// Keeps the quotes, so a masked value is still a JSON string.
const char kMask[] = "\"***\"";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t SkipSpace(const std::string& text, std::size_t position)
{
    while (position < text.size() && IsSpace(text[position]))
    {
        ++position;
    }
    return position;
}

// position is at an opening quote; returns the index after the closing quote,
// or the end of the text when the string never closes.
std::size_t EndOfString(const std::string& text, std::size_t position)
{
    for (std::size_t i = position + 1; i < text.size(); ++i)
    {
        // A backslash skips the next character, so an escaped quote does not end the string; a
        // backslash as the last character ends the loop and gives text.size().
        if (text[i] == '\\')
        {
            ++i;
        }
        else if (text[i] == '"')
        {
            return i + 1;
        }
    }
    return text.size();
}

// position is at the first character of a value; returns the index after it.
// An object or array ends at its matching bracket, a scalar at the next
// separator; anything unterminated ends with the text.
std::size_t EndOfValue(const std::string& text, std::size_t position)
{
    if (position >= text.size())
    {
        return position;
    }
    if (text[position] == '"')
    {
        return EndOfString(text, position);
    }
    if (text[position] == '{' || text[position] == '[')
    {
        int depth = 0;
        // Braces and brackets share one depth, and strings are skipped whole: {"a":"}"} ends after
        // its last brace, not at the quoted one.
        for (std::size_t i = position; i < text.size();)
        {
            const char c = text[i];
            if (c == '"')
            {
                i = EndOfString(text, i);
                continue;
            }
            if (c == '{' || c == '[')
            {
                ++depth;
            }
            else if ((c == '}' || c == ']') && --depth == 0)
            {
                return i + 1;
            }
            ++i;
        }
        return text.size();
    }
    // A scalar such as 123 in "k": 123} ends before the bracket, a comma or whitespace.
    std::size_t i = position;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !IsSpace(text[i]))
    {
        ++i;
    }
    return i;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// The member name between the quotes, lower case, with escapes of ASCII
// characters resolved, so that "api\u004Bey" is seen as "apikey".
std::string NormalisedName(const std::string& quoted)
{
    std::string name;
    // The closing quote is dropped only when present, since EndOfString may have stopped at the
    // end of the text.
    const std::size_t end = quoted.size() >= 2 && quoted.back() == '"' ? quoted.size() - 1 : quoted.size();
    for (std::size_t i = 1; i < end; ++i)
    {
        char c = quoted[i];
        if (c == '\\' && i + 1 < end)
        {
            c = quoted[++i];
            if (c == 'u' && i + 4 < end)
            {
                int code = 0;
                for (std::size_t k = 1; k <= 4 && code >= 0; ++k)
                {
                    const int digit = HexValue(quoted[i + k]);
                    code = digit < 0 ? -1 : code * 16 + digit;
                }
                if (code >= 0 && code < 0x80)
                {
                    c = static_cast<char>(code);
                    i += 4;
                }
            }
        }
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

bool IsUnreservedInPath(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

bool IsSecretName(const std::string& quoted)
{
    const std::string name = NormalisedName(quoted);
    for (const char* ending : kSecretNameEndings)
    {
        const std::string suffix(ending);
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        {
            return true;
        }
    }
    return false;
}
} // namespace

namespace DorvanNebi::runtime
{
std::string TextOf(const std::exception& e)
{
    const auto* pocoException = dynamic_cast<const Poco::Exception*>(&e);
    // Poco::Exception derives from std::exception, so the cast finds POCO's exceptions among those
    // caught as std::exception.
    return pocoException ? pocoException->displayText() : std::string(e.what());
}

std::string TextOfCurrentException()
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return TextOf(e);
    }
    catch (...)
    {
        return "unknown exception";
    }
}

std::string ToUtf8(const wxString& text)
{
    return text.utf8_string();
}

wxString FromUtf8(const std::string& bytes)
{
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
    {
        return wxString::FromUTF8(bytes.data(), bytes.size());
    }
    // Each byte becomes one wide character, which is exact for ASCII.
    const std::wstring wide(bytes.begin(), bytes.end());
    return wxString(wide.data(), wide.size());
}

std::string MaskSecrets(const std::string& text)
{
    std::string masked;
    masked.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        if (text[i] != '"')
        {
            masked += text[i++];
            continue;
        }
        // Every quoted string is taken as a possible name; only one followed by a colon is treated
        // as a member name.
        const std::size_t nameEnd = EndOfString(text, i);
        const std::string quoted = text.substr(i, nameEnd - i);
        masked += quoted;
        i = nameEnd;
        const std::size_t colon = SkipSpace(text, i);
        // Otherwise i is already past the string, and the next loop step copies the colon or
        // whatever follows as plain text.
        if (colon < text.size() && text[colon] == ':' && IsSecretName(quoted))
        {
            const std::size_t value = SkipSpace(text, colon + 1);
            // Copies the spaces and the colon between the name and its value unchanged.
            masked.append(text, i, value - i);
            masked += kMask;
            // The whole original value is skipped, so a nested object under a secret name is
            // masked as one.
            i = EndOfValue(text, value);
        }
    }
    return masked;
}

bool HasFewJsonValues(const std::string& text)
{
    const auto isValueStart = [](char c) { return c == ',' || c == '[' || c == '{'; };
    // Commas inside strings count as well, so the count can only overstate; exactly kMaxJsonValues
    // is already refused.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isValueStart)) <
           DorvanNebiConstants::kMaxJsonValues;
}

std::string LoggableAnswer(const std::string& body)
{
    std::string described = std::to_string(body.size()) + " bytes";
    Json::Value root;
    // The count comes before the parse, so a body of tiny values is never built into a tree.
    if (!HasFewJsonValues(body) || !JsonUtil::ParseJson(body, root))
    {
        return described + ", no JSON (not shown)";
    }
    std::string masked = MaskSecrets(body);
    // The cut is made after masking, so it cannot bring back a secret's raw text; 600 masked bytes
    // become 512 plus "...".
    if (masked.size() > DorvanNebiConstants::kMaxLoggedAnswerLength)
    {
        masked.resize(DorvanNebiConstants::kMaxLoggedAnswerLength);
        masked += "...";
    }
    return described + ": " + masked;
}

std::string EncodePathSegment(const std::string& bytes)
{
    if (bytes.empty() || bytes == "." || bytes == "..")
    {
        return std::string();
    }
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char c : bytes)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (IsUnreservedInPath(byte))
        {
            encoded += c;
        }
        else
        {
            encoded += '%';
            // Each byte is encoded alone, so a space gives "%20" and each byte of a multi-byte
            // UTF-8 character gets its own %XX.
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        }
    }
    return encoded;
}
} // namespace DorvanNebi::runtime
