#include "frontends/common/Session.h"
#  include "ui/Form.h"
