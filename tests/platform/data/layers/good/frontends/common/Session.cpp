#include "frontends/common/Session.h"
#include "sim/Lab.h"
#include "library/Libtest.h"
#include "device/Types.h"
