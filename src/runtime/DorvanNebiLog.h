#pragma once

// Log records that name their call site by themselves. Internal: not
// installed with the public headers.

#include <CoreServices/Logger.h>

// Starts a log record at the calling line, named after the enclosing function
// as "Class::Method" (see CallSiteFunction):
//
//     DORVAN_NEBI_LOG(SeverityError, kLogSourceBackup) << "text " << number;
#define DORVAN_NEBI_LOG(severity, source)                                                                    \
    SetLevelAndGetLogger((severity), (source), ::DorvanNebi::runtime::CallSiteFunction(__PRETTY_FUNCTION__), \
                         __LINE__)

// The enclosing function's name as "Class::Method" text, for a caller that
// hands it on to where the record is made.
#define DORVAN_NEBI_FUNCTION ::DorvanNebi::runtime::CallSiteFunction(__PRETTY_FUNCTION__)

namespace DorvanNebi::runtime
{
// The last two parts of the qualified name in prettyFunction (GCC's
// __PRETTY_FUNCTION__): no return type, parameters, template arguments,
// anonymous namespace, or the lambdas the call site sits in; "Class::Method"
// for a member, "Namespace::Function" or "Function" for a free function.
// The text lives as long as the process, as a log record needs it.
const char* CallSiteFunction(const char* prettyFunction);
} // namespace DorvanNebi::runtime
