#pragma once

#include <QtGlobal>

// A loopback TCP port no one listened on a moment ago, for a server the benchmark starts next.
quint16 freePort();
