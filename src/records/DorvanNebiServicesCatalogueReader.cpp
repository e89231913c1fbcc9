/*
 * Turns the agent's services catalogue JSON into service entries. Read refuses bodies that fail
 * the size guard or do not parse. ReadCatalogue walks an array or object root, keeps the elements
 * that pass IsServiceObject and logs the rest. MakeServiceInfo fills each entry, giving empty text
 * for members of the wrong type.
 */
#include <records/DorvanNebiServicesCatalogueReader.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>

#include <runtime/DorvanNebiLog.h>

#include <CoreServices/JsonUtil.h>

#include <json/value.h>

namespace DorvanNebi::records
{
using namespace DorvanNebiConstants;

namespace
{
std::string TextOf(const Json::Value& value)
{
    // A number is taken as its text, so a serviceid of 42 gives "42"; any other type gives empty
    // text.
    return value.isString() || value.isNumeric() ? value.asString() : std::string();
}

wxString WideTextOf(const Json::Value& value)
{
    return value.isString() ? wxString::FromUTF8(value.asString()) : wxString();
}

// One catalogue entry from an object with a string "servicename"; the other
// members are optional.
DorvanNebiServiceInfo MakeServiceInfo(const Json::Value& element)
{
    DorvanNebiServiceInfo service;
    service.SetServiceId(TextOf(element[kKeyServiceId]));
    service.SetServiceName(WideTextOf(element[kKeyServiceName]));
    service.SetDescription(WideTextOf(element[kKeyServiceDescription]));
    service.SetUrl(element[kKeyServiceUrl].isString() ? element[kKeyServiceUrl].asString() : std::string());
    return service;
}

bool IsServiceObject(const Json::Value& element)
{
    // isObject is tested first, since looking up a member name in an array or scalar is an error
    // in JsonCpp.
    return element.isObject() && element[kKeyServiceName].isString();
}

std::vector<DorvanNebiServiceInfo> ReadCatalogue(const Json::Value& root)
{
    std::vector<DorvanNebiServiceInfo> services;
    if (!root.isArray() && !root.isObject())
    {
        DORVAN_NEBI_LOG(SeverityError, kLogSourceServices) << "nebiservices response is neither an array nor an object";
        return services;
    }
    for (auto it = root.begin(); it != root.end(); ++it)
    {
        if (IsServiceObject(*it))
        {
            services.push_back(MakeServiceInfo(*it));
        }
        else
        {
            // Arrays name the element by its index, objects by its member name.
            const std::string where = root.isArray() ? std::to_string(it.index()) : it.name();
            DORVAN_NEBI_LOG(SeverityError, kLogSourceServices)
                << "nebiservices element " << where << " skipped: not an object with a string \"" << kKeyServiceName
                << "\"";
        }
    }
    return services;
}
} // namespace

bool DorvanNebiServicesCatalogueReader::Read(const std::string& body, std::vector<DorvanNebiServiceInfo>& services)
{
    services.clear();
    Json::Value root;
    if (!DorvanNebi::runtime::HasFewJsonValues(body) || !JsonUtil::ParseJson(body, root))
    {
        return false;
    }
    // True even when elements were skipped or the root was a scalar: false only means the body was
    // not parsed.
    services = ReadCatalogue(root);
    return true;
}
} // namespace DorvanNebi::records
