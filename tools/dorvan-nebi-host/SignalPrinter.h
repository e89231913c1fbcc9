#pragma once

// A slot on every signal of every component: prints each signal as it
// arrives on the GUI thread, with its time, component and fields.

#include <boost/signals2/connection.hpp>

#include <vector>

class SignalPrinter
{
public:
    /// Connects to the components of the connector, which must exist.
    SignalPrinter();

private:
    std::vector<boost::signals2::scoped_connection> m_connections; // disconnected with the printer
};
