/*
 * Formats the three getloadavg() figures with two decimals, or reports them unknown unless all
 * three were delivered.
 */
#include "load_average.h"

#include <cstdlib>

QString loadAverage() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3)
        return QStringLiteral("load unknown");
    return QStringLiteral("load %1 %2 %3")
        .arg(load[0], 0, 'f', 2)
        .arg(load[1], 0, 'f', 2)
        .arg(load[2], 0, 'f', 2);
}
