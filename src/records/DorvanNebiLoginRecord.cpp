#include <records/DorvanNebiLoginRecord.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>

#include <CoreServices/JsonUtil.h>

namespace DorvanNebi::records
{
bool DorvanNebiLoginRecord::Parse(const std::string& body, Members& members)
{
    // JSON is UTF-8, whatever the process's locale.
    return DorvanNebi::runtime::HasFewJsonValues(body) &&
           JsonUtil::ParseJson(wxString::FromUTF8(body), members) == JsonUtil::Success;
}

void DorvanNebiLoginRecord::ReadSigninTime(Members& members, wxDateTime& time)
{
    // Whether the whole text parsed is not asked: a time followed by more
    // (a zone, fractions of a second) is taken as far as it reads.
    time.ParseISOCombined(members[DorvanNebiConstants::kKeySigninTime], 'T');
}
} // namespace DorvanNebi::records
