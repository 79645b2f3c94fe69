// A table keyed by QUuid: the id table check must name this file.
#pragma once

#include <QSet>
#include <QUuid>

struct PlantedIdTable {
    QSet<QUuid> m_seen;
};
