/*
 * Listening on port 0 lets the system choose a port, which is released when the probe is destroyed
 * on return.
 */
#include "free_port.h"

#include <QHostAddress>
#include <QTcpServer>

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
