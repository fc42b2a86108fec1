#include "frontends/common/Session.h"
#include "frontends/cli/Runner.h"
#include "app/State.h"
// #include "frontends/qt/Widget.h"
/* an old note:
#include "commands/CommandHelpers.h"
*/
