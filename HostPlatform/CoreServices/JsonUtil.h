#pragma once

/// @file
/// Parsing JSON texts.

#include <CoreServices/CoreServicesExport.h>

#include <json/value.h>
#include <wx/string.h>

#include <map>
#include <string>

/// Parsing JSON texts, callable from any thread.
namespace JsonUtil
{
/// The outcome of parsing a JSON object.
enum Result
{
    Success = 0,     ///< parsed
    InvalidJson = 1, ///< the text is not one well-formed JSON document
    NotAnObject = 2  ///< well-formed, but the document is not a JSON object
};

/// Parses a JSON object and puts each of its top-level members into members:
/// a string as its text, any other value in its compact JSON form (42, true,
/// null, {"a":1}).
/// @param text the JSON text.
/// @param members receives the members; left as it was unless the result is Success.
/// @return how the parse went.
CORESERVICES_EXPORT Result ParseJson(const wxString& text, std::map<wxString, wxString>& members);

/// Parses any JSON document.
/// @param text the document, UTF-8.
/// @param root receives the document; null on failure.
/// @return whether the text parsed.
CORESERVICES_EXPORT bool ParseJson(const std::string& text, Json::Value& root);
} // namespace JsonUtil
