#pragma once

#include <QString>

#include "platform/computer_name_source.h"

// The longest service name, in UTF-8 bytes, that a DNS-SD daemon accepts (one DNS label).
constexpr qsizetype kMaxBroadcastNameBytes = 63;

// The service name under which a service is advertised, from the operator's wish; never
// empty. The wish is trimmed and loses a trailing ".local" (any letter case); an empty wish
// takes the computer's name. Every character that is not a letter, mark or digit of any
// script, "-" or "_" becomes "-", runs of "-" shrink to one, the name is cut to at most
// kMaxBroadcastNameBytes UTF-8 bytes at a character boundary, leading and trailing "-" go,
// and a name with nothing left becomes "Murmelot-Mac".
QString sanitizedBroadcastName(const QString& wish,
                               const ComputerNameSource& names = ComputerNameSource::system());
