#include "library/Libtest.h"
#include "app/State.h"
#include "drivetests/Bp.h"
#include "reports/Report.h"
#include <vector>
#include "nlohmann/json.hpp"
