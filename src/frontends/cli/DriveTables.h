#pragma once
// vxo cache and vxo xfer-rate: the drives the dialog found, one line each
// with its number, address and the dialog's three columns, and the same as
// results.drives.

#include "frontends/cli/Runner.h"
#include "ui/Form.h"

namespace cli {

void ReadDriveTable(Runner& runner, ui::Form& form);

}  // namespace cli
