#include <DorvanNebiConnector/DorvanNebiConnectorVersion.h>

namespace DorvanNebiConnectorContext
{
const char* GetDorvanNebiConnectorVersion()
{
    // The macro as this library was compiled, not as the host was.
    return DORVAN_NEBI_CONNECTOR_VERSION_STRING;
}
} // namespace DorvanNebiConnectorContext
