#pragma once

#include <QtGlobal>

// Whether this process holds a listening TCP socket (IPv4 or IPv6) on `port`, read from the
// kernel's socket tables and this process's descriptors. Unlike a refused connection, the
// answer does not depend on the port staying free: another program that binds the port after
// it was closed does not make it true.
bool processListensOn(quint16 port);
