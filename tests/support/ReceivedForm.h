#pragma once

// The multipart form of a recorded upload, and the files a download left.

#include "LoopbackServer.h"

#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{
struct ReceivedForm
{
    struct File
    {
        std::string name;
        std::string fileName;
        std::string content;
    };

    std::vector<std::pair<std::string, std::string>> fields; // in the order received
    std::vector<File> files;
};

// Throws when the request carries no form.
ReceivedForm ParseForm(const RecordedRequest& request);

std::vector<std::string> FilesIn(const wxString& directory);
} // namespace TestSupport
