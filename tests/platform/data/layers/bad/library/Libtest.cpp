#include "drivetests/Bp.h"
#include "sim/Lab.h"
#include "frontends/common/Session.h"
