#pragma once

/// @file
/// The components' common base and the user's role.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>

#include <wx/object.h>
#include <wx/string.h>

/// The signed-in user's role. The numbers cross the interface.
enum NebiUserRole
{
    UserRoleUnknown = 0, ///< no role, or one this library does not know
    UserRoleAdmin = 1,   ///< "admin"
    UserRoleOperator = 2 ///< "operator"
};

/// Base of the connector's long-lived components (login, services catalogue,
/// backup and restore). The connector initializes and uninitializes every
/// component through it; the base itself does nothing in either.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiConnectorComponent : public wxObject
{
public:
    DorvanNebiConnectorComponent() = default; ///< A component without state.
    /// Copies nothing: the base has no state.
    /// @param other the component copied.
    DorvanNebiConnectorComponent(const DorvanNebiConnectorComponent& other) = default;
    /// Copies nothing: the base has no state.
    /// @param other the component copied.
    /// @return this component.
    DorvanNebiConnectorComponent& operator=(const DorvanNebiConnectorComponent& other) = default;
    virtual ~DorvanNebiConnectorComponent(); ///< Virtual: components are held through the base.

    /// Called by the connector from InitializeDorvanNebiConnector(), on the
    /// GUI thread; the base does nothing.
    virtual void Initialize();
    /// Called by the connector from UninitializeDorvanNebiConnector(), on the
    /// GUI thread; the base does nothing.
    virtual void Uninitialize();
};

/// Conversions of the user's role to and from its text. Callable from any thread.
namespace DorvanNebiConnectorTypes
{
/// The text of a role.
/// @param role any value.
/// @return "admin", "operator", or "unknown" for every other value.
DORVANNEBICONNECTOR_EXPORT wxString ToString(NebiUserRole role);

/// The role of a text: the comparison is case-sensitive and nothing is trimmed.
/// @param text the role's text, as the agent gives it.
/// @return UserRoleAdmin for exactly "admin", UserRoleOperator for exactly
///         "operator", UserRoleUnknown for any other text.
DORVANNEBICONNECTOR_EXPORT NebiUserRole FromString(const wxString& text);
} // namespace DorvanNebiConnectorTypes
