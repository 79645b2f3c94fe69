#pragma once

#include <QString>

// The system's load averages over 1, 5 and 15 minutes as "load 4.10 3.20 2.05", or
// "load unknown": printed beside figures taken on a shared machine.
QString loadAverage();
