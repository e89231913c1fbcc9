#pragma once

// The command line: dorvan-nebi-host [--ca FILE] [--timeout SECONDS] COMMAND [ARGUMENTS]

#include <wx/string.h>

#include <vector>

struct HostCommand
{
    wxString caFile;          // the CA certificate to trust; empty: the system's
    long timeoutSeconds = 60; // longest wait for one result
    bool helpRequested = false;
    wxString name;            // the command; see Usage()
    wxString file;            // backup FILE
    bool publicSpace = false; // backup --public NAME [DESCRIPTION]
    wxString publicName;
    wxString description;
    bool removeFile = false; // backup --remove
    wxString resourceId;     // restore [ID], delete ID
};

// Reads the arguments (without the program name). False, with the reason in
// error, when they do not make a command.
bool ParseCommandLine(const std::vector<wxString>& arguments, HostCommand& command, wxString& error);

wxString Usage();
