#pragma once
// The small shared routines in one include: version ordering, host:port
// splitting, the Farlink address test, the reported user name and the
// Blowfish wrappers of the administration channel.

#include "foundation/Blowfish.h"
#include "foundation/FarlinkAddress.h"
#include "foundation/HostPort.h"
#include "foundation/UserName.h"
#include "foundation/VersionCompare.h"
