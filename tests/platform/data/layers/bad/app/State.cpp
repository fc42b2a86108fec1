#include "ui/Form.h"
#include "library/Libtest.h"
