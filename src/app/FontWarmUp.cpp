#include "app/FontWarmUp.h"

#include <fontconfig/fontconfig.h>

namespace vexa {

// Qt finds the configuration that FcInit made current; a thread that loses the race to make one
// current has its own discarded by fontconfig, so the two threads never see different configurations.
FontWarmUp::FontWarmUp() : thread_([] { FcInit(); }) {}

FontWarmUp::~FontWarmUp()
{
    thread_.join();
}

} // namespace vexa
