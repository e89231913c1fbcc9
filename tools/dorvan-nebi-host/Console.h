#pragma once

// What the host prints: the transcript on stdout (UTF-8), errors on stderr.

#include <wx/string.h>

namespace Console
{
void Line(const wxString& text);
// A detail of the current step, indented under its heading.
void Detail(const wxString& text);
// One signal as it arrived: time, component, signal and its fields.
void Signal(const wxString& component, const wxString& signal, const wxString& fields);
// "dorvan-nebi-host: <text>" on stderr.
void Error(const wxString& text);
wxString Number(unsigned long long number);
// Text in double quotes, for names that may hold blanks.
wxString Quoted(const wxString& text);
} // namespace Console
