#pragma once

// Text helpers shared by the connector's sources. Internal: not installed
// with the public headers.

#include <wx/string.h>

#include <exception>
#include <string>

namespace DorvanNebi::runtime
{
// The most telling one-line text of a caught exception: POCO's own exceptions
// name their cause only in their display text. The one place an exception
// becomes text in the library.
std::string TextOf(const std::exception& e);

// The text of the exception being handled: TextOf for a std::exception,
// "unknown exception" for anything else. Only inside a catch block.
std::string TextOfCurrentException();

// The text as UTF-8 bytes.
std::string ToUtf8(const wxString& text);

// The UTF-8 bytes as text; bytes that are no UTF-8 give an empty text.
// ASCII, the usual case for ids, is widened directly: wxWidgets' conversion
// costs several microseconds more on the host's GUI thread when its code is
// not in the processor's caches.
wxString FromUtf8(const std::string& bytes);

// The JSON text with the value of every member whose name ends in "key",
// "secret", "sceret", "token" or "sessionid" (in any letter case) replaced by
// "***", so that credentials never reach a log line. Works on any text, also
// on broken or truncated JSON: whatever looks like such a member is masked.
std::string MaskSecrets(const std::string& text);

// Whether a JSON text can hold at most kMaxJsonValues values (counted from
// its separators and opening brackets), so that its parsed tree stays a
// small multiple of the text. Checked before every parse of a peer's body.
bool HasFewJsonValues(const std::string& text);

// An agent's answer as the log may show it: its length and, when it is one
// well-formed JSON document, its text with credentials masked, cut after
// kMaxLoggedAnswerLength characters. Text that is no JSON is never shown:
// credentials in it could not be told apart.
std::string LoggableAnswer(const std::string& body);

// The narrow text constant Constant (one of the constants' arrays) as a
// wxString, made once and never destroyed. For text that the connector hands
// to wxString interfaces again and again, some of it on the host's GUI thread,
// where each conversion from narrow text costs a microsecond or two.
template <const char* Constant>
const wxString& TextConstant()
{
    static const wxString* const text = new wxString(wxString::FromUTF8(Constant));
    return *text;
}

// The bytes as one segment of a URI path: every byte other than an ASCII
// letter, digit, "-", "_", "." or "~" becomes %XX (upper-case hex), so that a
// resource id can neither add path segments nor a query. Empty for "", "."
// and "..", which name no resource of their own: callers refuse those ids.
std::string EncodePathSegment(const std::string& bytes);
} // namespace DorvanNebi::runtime
