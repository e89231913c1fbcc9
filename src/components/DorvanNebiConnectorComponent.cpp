/*
 * Maps the user role to and from the agent's role text, and gives the component base empty
 * Initialize and Uninitialize steps.
 */
#include <DorvanNebiConnector/DorvanNebiConnectorComponent.h>

#include <runtime/DorvanNebiConnectorConstants.h>

DorvanNebiConnectorComponent::~DorvanNebiConnectorComponent() = default;

void DorvanNebiConnectorComponent::Initialize()
{
}

void DorvanNebiConnectorComponent::Uninitialize()
{
}

namespace DorvanNebiConnectorTypes
{
wxString ToString(NebiUserRole role)
{
    switch (role)
    {
    case UserRoleAdmin:
        return DorvanNebiConstants::kRoleAdmin;
    case UserRoleOperator:
        return DorvanNebiConstants::kRoleOperator;
    // Any other value, UserRoleUnknown included, gives the unknown text.
    default:
        return DorvanNebiConstants::kRoleUnknown;
    }
}

NebiUserRole FromString(const wxString& text)
{
    if (text == DorvanNebiConstants::kRoleAdmin)
    {
        return UserRoleAdmin;
    }
    if (text == DorvanNebiConstants::kRoleOperator)
    {
        return UserRoleOperator;
    }
    // Matching is exact and case-sensitive; empty or any other text gives UserRoleUnknown.
    return UserRoleUnknown;
}
} // namespace DorvanNebiConnectorTypes
