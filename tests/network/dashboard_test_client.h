#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <memory>

// A raw HTTP client for the dashboard tests: sends exactly the bytes given and collects
// every byte answered. Blocking calls with generous limits; test thread only.
class DashboardTestClient {
public:
    // Connects to 127.0.0.1:`port`, from `source` when given; false when the connection
    // was refused or timed out.
    bool connectTo(quint16 port, const QHostAddress& source = {});
    void send(const QByteArray& bytes);
    // Reads until the dashboard closes the connection; false if it never did.
    bool readToClose();
    // True when the dashboard has closed the connection or answered something, without
    // waiting.
    bool hasAnswerOrClose();
    // True once the connection is closed by the other side (waits up to the limit).
    bool waitForClose();

    QByteArray received() const { return m_received; }
    QTcpSocket& socket() { return *m_socket; }

    // One whole exchange: connect, send each part as its own write, read to the close.
    static QByteArray exchange(quint16 port, const QList<QByteArray>& parts);

private:
    std::unique_ptr<QTcpSocket> m_socket = std::make_unique<QTcpSocket>();
    QByteArray m_received;
};
