/*
 * Turns the host's arguments into a HostCommand: leading options first, then one command name,
 * then that command's own arguments. ParseCommandLine consumes option and value pairs up to the
 * first argument not starting with a dash, then hands the rest to ParseBackup for "backup" or to
 * ParseOthers for anything else. Each parser stops at the first error and writes its message into
 * error. --help or -h returns success at once, before a command is required. Usage returns the
 * fixed help text.
 */
#include "CommandLine.h"

#include <set>

namespace
{
// The longest --timeout: a day.
constexpr long kMaxTimeoutSeconds = 24 * 60 * 60;

// Commands that take no argument; restore and delete are checked apart because they take an ID.
const std::set<wxString> kPlainCommands = {"status",   "login", "signup", "invite",
                                           "services", "list",  "logout", "session"};

// Any argument beginning with a dash counts as an option, so it is never taken as a FILE, NAME or
// DESCRIPTION.
bool IsOption(const wxString& argument)
{
    return argument.StartsWith("-");
}

// backup FILE [--public NAME [DESCRIPTION]] [--remove]
bool ParseBackup(const std::vector<wxString>& args, HostCommand& command, wxString& error)
{
    // The file must come first: "backup --remove f.zip" is refused.
    if (args.empty() || IsOption(args[0]))
    {
        error = "backup needs the FILE to back up first";
        return false;
    }
    command.file = args[0];
    // Stops at the first error; i also advances inside the body past the values --public consumes.
    for (std::size_t i = 1; i < args.size() && error.empty(); ++i)
    {
        // Whether a following argument exists that is not an option.
        const bool hasValue = i + 1 < args.size() && !IsOption(args[i + 1]);
        if (args[i] == "--remove")
            command.removeFile = true;
        else if (args[i] != "--public" || command.publicSpace)
            error = "unexpected argument " + args[i] + " after backup FILE";
        else if (!hasValue || args[i + 1].empty())
            error = "--public needs a NAME";
        else
        {
            command.publicSpace = true;
            command.publicName = args[++i];
            // The description is optional and taken only when the next argument is not an option:
            // "backup f.zip --public Name Desc --remove" gives name Name, description Desc and
            // removeFile; "backup f.zip --public Name --remove" leaves the description empty.
            command.description = i + 1 < args.size() && !IsOption(args[i + 1]) ? args[++i] : wxString();
        }
    }
    return error.empty();
}

// restore [ID], delete ID, and the commands without arguments.
bool ParseOthers(const std::vector<wxString>& args, HostCommand& command, wxString& error)
{
    // Commands with an ID accept at most one argument, the others none.
    const bool takesId = command.name == "restore" || command.name == "delete";
    if (!takesId && kPlainCommands.count(command.name) == 0)
        error = "unknown command " + command.name;
    else if (args.empty() && command.name == "delete")
        error = "delete needs the ID of a backup (see the list command)";
    else if (args.size() > (takesId ? 1u : 0u))
        error = "unexpected argument " + args[takesId ? 1 : 0] + " after " + command.name;
    else if (!args.empty())
        command.resourceId = args[0];
    return error.empty();
}
} // namespace

bool ParseCommandLine(const std::vector<wxString>& arguments, HostCommand& command, wxString& error)
{
    std::size_t i = 0;
    // Every option but help takes exactly one value, so i steps by 2; the first non-option is the
    // command, and options after it reach the command's parser as arguments, e.g. "--ca a.pem
    // list" sets caFile and names list.
    for (; i < arguments.size() && IsOption(arguments[i]); i += 2)
    {
        const wxString& option = arguments[i];
        // Returns success at once, leaving any later arguments unchecked.
        command.helpRequested = option == "--help" || option == "-h";
        if (command.helpRequested)
            return true;
        if (option != "--ca" && option != "--timeout")
            error = "unknown option " + option;
        else if (i + 1 >= arguments.size())
            error = option + " needs a value";
        else if (option == "--ca")
            command.caFile = arguments[i + 1];
        else if (!arguments[i + 1].ToLong(&command.timeoutSeconds) || command.timeoutSeconds < 1 ||
                 command.timeoutSeconds > kMaxTimeoutSeconds)
            error = "--timeout takes a number of seconds from 1 to " + wxString::Format("%ld", kMaxTimeoutSeconds);
        if (!error.empty())
            return false;
    }
    // Nothing but options, or no arguments at all, leaves no command.
    if (i >= arguments.size())
    {
        error = "no command given";
        return false;
    }
    command.name = arguments[i];
    // Copies the arguments after the command name for the command's parser.
    const std::vector<wxString> rest(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
    return command.name == "backup" ? ParseBackup(rest, command, error) : ParseOthers(rest, command, error);
}

wxString Usage()
{
    // The commands listed match kPlainCommands plus backup, restore and delete.
    return "usage: dorvan-nebi-host [--ca FILE] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
           "\n"
           "A small host of the Dorvan Nebi connector: it starts the connector, prints every\n"
           "signal of its components as it arrives and runs one command.\n"
           "\n"
           "Commands:\n"
           "  status                 who is signed in, and where the agent and the cloud are\n"
           "  login | signup         open the agent's login or sign-up page (while signed out)\n"
           "  invite                 open the agent's invite-user page (while signed in)\n"
           "  logout                 sign the user out\n"
           "  services               the catalogue of cloud services (status 1 when empty)\n"
           "  backup FILE [--public NAME [DESCRIPTION]] [--remove]\n"
           "                         upload FILE to the private space, or to the public space\n"
           "                         under NAME; --remove deletes FILE once uploaded\n"
           "  restore [ID]           download the private backup, or the backup ID\n"
           "  list                   the stored backups (status 1 when none is listed: a\n"
           "                         failed request gives an empty list too)\n"
           "  delete ID              delete the backup ID\n"
           "  session                sign-in, private backup, list, restore, comparison, public\n"
           "                         backup, list, delete, logout (it replaces the private\n"
           "                         backup: for stand-ins and test accounts)\n"
           "\n"
           "Options:\n"
           "  --ca FILE              trust the authority in FILE (PEM) for the cloud, instead\n"
           "                         of the system's\n"
           "  --timeout SECONDS      longest wait for one result (default 60)\n"
           "\n"
           "\"quarlconfig.json\" beside this program gives the agent's port and the cloud's\n"
           "address. DORVAN_USER_DATA_DIR moves the user data directory; DORVAN_LOG_FILE\n"
           "names the connector's log (default: dorvan-nebi-host.log in the user data\n"
           "sub-directory \"dorvan-nebi-host\"). Exit status: 0 done, 1 failed, 2 bad command line.\n";
}
