#pragma once

// What the host prints: the transcript on stdout (UTF-8), errors on stderr.

#include <wx/string.h>

#include <string>

namespace Console
{
void Line(const wxString& text);
// A detail of the current step, indented under its heading.
inline void Detail(const wxString& text) { Line("   " + text); }
// One signal as it arrived: time, component, signal and its fields.
void Signal(const wxString& component, const wxString& signal, const wxString& fields);
// "dorvan-nebi-host: <text>" on stderr.
void Error(const wxString& text);
inline wxString Number(unsigned long long number) { return wxString::FromUTF8(std::to_string(number)); }
// Text in double quotes, for names that may hold blanks.
inline wxString Quoted(const wxString& text) { return "\"" + text + "\""; }
} // namespace Console
