#pragma once
// Message texts of device StatusCodes. The transport texts depend on the
// interface in force when the text is made; the residual is shown for a data
// over/under-run (18): the drive executor's residual with ASPI, the SPTI
// object's with SPTI.

#include <cstdint>
#include <string>

#include "device/Types.h"

namespace device {

// The table of the interface in force.
std::string TransportStatusText(StatusCode code, bool useSpti, uint32_t residual);
// The drive command set's text: codes from 512 up are its own.
std::string DriveStatusText(StatusCode code, bool useSpti, uint32_t residual);
// Every code a device operation or a firmware step returns.
std::string FormatStatusText(StatusCode code, bool useSpti, uint32_t residual);

}  // namespace device
