#include "platform/avahi_client_connection.h"

#include <avahi-common/error.h>

#include <QString>
#include <algorithm>

#include "platform/main_thread.h"
#include "platform/service_discovery.h"

AvahiClientConnection::AvahiClientConnection() {
    // Without a poll (out of memory) every operation reports failed.
    m_poll = avahi_threaded_poll_new();
    if (!m_poll)
        return;
    connect();
    avahi_threaded_poll_start(m_poll);
}

AvahiClientConnection::~AvahiClientConnection() {
    if (!m_poll)
        return;
    avahi_threaded_poll_stop(m_poll);
    // The poll thread has ended: nothing runs concurrently any more.
    if (m_client)
        avahi_client_free(m_client);
    avahi_threaded_poll_free(m_poll);
}

void AvahiClientConnection::connect() {
    int error = 0;
    // With NO_FAIL this waits for a daemon that is not (yet) on the bus; it fails when the
    // system bus itself cannot be reached, and withLock() tries again on the next use. The
    // callback runs inside this call already (state CONNECTING or RUNNING).
    m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AVAHI_CLIENT_NO_FAIL,
                                clientCallback, this, &error);
    if (!m_client)
        m_state = AVAHI_CLIENT_FAILURE;
}

void AvahiClientConnection::withLock(
    const std::function<void(AvahiClient* client, AvahiClientState state)>& task) {
    if (!m_poll) {
        task(nullptr, AVAHI_CLIENT_FAILURE);
        return;
    }
    avahi_threaded_poll_lock(m_poll);
    if (!m_client)
        connect();
    task(m_client, m_state);
    avahi_threaded_poll_unlock(m_poll);
}

void AvahiClientConnection::addUser(User* user) {
    m_users.push_back(user);
}

void AvahiClientConnection::removeUser(User* user) {
    std::erase(m_users, user);
}

AvahiClientConnection::StandingUser::StandingUser(AvahiClientConnection& connection,
                                                  const QObject* context)
    : m_connection(connection), m_context(context) {}

void AvahiClientConnection::StandingUser::start() {
    m_connection.withLock([this](AvahiClient* client, AvahiClientState state) {
        m_connection.addUser(this);
        clientStateChanged(client, state);
    });
}

void AvahiClientConnection::StandingUser::stop() {
    if (m_stopped->exchange(true))
        return;
    m_connection.withLock([this](AvahiClient*, AvahiClientState) {
        m_connection.removeUser(this);
        releaseObjects();
    });
}

void AvahiClientConnection::StandingUser::post(std::function<void()> task) const {
    MainThread::post(m_context, [stopped = m_stopped, task = std::move(task)] {
        if (!*stopped)
            task();
    });
}

void AvahiClientConnection::clientCallback(AvahiClient* client, AvahiClientState state,
                                           void* userdata) {
    static_cast<AvahiClientConnection*>(userdata)->handleState(client, state);
}

void AvahiClientConnection::handleState(AvahiClient* client, AvahiClientState state) {
    m_state = state;
    // A copy: a user may remove itself or others while being told.
    const std::vector<User*> users = m_users;
    for (User* user : users) {
        if (std::find(m_users.cbegin(), m_users.cend(), user) != m_users.cend())
            user->clientStateChanged(client, state);
    }
    if (state == AVAHI_CLIENT_FAILURE) {
        // The daemon went away (or refused us): start over and wait for it to come back.
        // Freeing the client also frees every object the users just forgot.
        avahi_client_free(client);
        m_client = nullptr;
        connect();
    }
}

int AvahiClientConnection::errorOf(AvahiClient* client) {
    return client ? avahi_client_errno(client) : AVAHI_ERR_NO_DAEMON;
}

MurmelotError AvahiClientConnection::error(int avahiError) {
    const QString text = QString::fromUtf8(avahi_strerror(avahiError));
    switch (avahiError) {
        case AVAHI_ERR_NO_DAEMON:
        case AVAHI_ERR_DISCONNECTED:
            return ServiceDiscoveryError::make(ServiceDiscoveryError::daemonNotRunning, text);
        case AVAHI_ERR_TIMEOUT:
        case AVAHI_ERR_NOT_FOUND:
            return ServiceDiscoveryError::make(ServiceDiscoveryError::notFound, text);
        case AVAHI_ERR_INVALID_HOST_NAME:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_PORT:
        case AVAHI_ERR_INVALID_ARGUMENT:
        case AVAHI_ERR_NOT_PERMITTED:
        case AVAHI_ERR_ACCESS_DENIED:
        case AVAHI_ERR_TOO_MANY_OBJECTS:
        case AVAHI_ERR_TOO_MANY_ENTRIES:
            return ServiceDiscoveryError::make(ServiceDiscoveryError::refused, text);
        default:
            return ServiceDiscoveryError::make(ServiceDiscoveryError::failure, text);
    }
}

bool AvahiClientConnection::isServing(AvahiClientState state) {
    return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
           state == AVAHI_CLIENT_S_COLLISION;
}
