#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/murmelot_error.h"

class QObject;

// One connection to the Avahi daemon over the system bus, shared by an advertiser and a
// browser.
//
// Avahi runs on its own threaded poll rather than on a Qt event loop: our callers live on
// several threads (the main thread and each service's queue), and Avahi's client is not
// thread-safe. The threaded poll gives it one thread of its own plus a lock that every call
// from another thread takes (withLock()); Avahi's callbacks run on that thread with the lock
// held. Nothing of Avahi is ever touched outside the lock, and no handler of a caller runs
// on that thread: results are posted to the caller's context.
//
// The client is made with AVAHI_CLIENT_NO_FAIL, so a daemon that is missing at start-up, or
// starts later, or restarts, is picked up when it appears: users are told of every client
// state and re-create their Avahi objects when the client is running again.
class AvahiClientConnection {
public:
    // Something that owns Avahi objects of this client. Called with the lock held, on the
    // poll thread or inside withLock(). On AVAHI_CLIENT_FAILURE the client is about to be
    // freed together with every object made on it: the user forgets (never frees) them.
    class User {
    public:
        virtual ~User() = default;
        virtual void clientStateChanged(AvahiClient* client, AvahiClientState state) = 0;
    };

    // A user that stays registered from start() until stop(), across daemon restarts (a browse,
    // an advertisement), and posts what it finds to a context. Reports posted before stop()
    // that have not run yet are dropped.
    class StandingUser : public User {
    public:
        // `connection` must outlive this user; reports run on `context`'s thread.
        StandingUser(AvahiClientConnection& connection, const QObject* context);

        // Registers and tells clientStateChanged() the current state at once. From any thread
        // except the poll thread.
        void start();

    protected:
        // Unregisters and frees the Avahi objects (releaseObjects()); later calls do nothing.
        // Subclasses call it from their own destructor: by the base destructor their objects
        // are gone. From any thread except the poll thread.
        void stop();
        // Under the lock: frees every Avahi object this user holds.
        virtual void releaseObjects() = 0;
        // Queues `task` on the context's thread; it is dropped if stop() comes first.
        void post(std::function<void()> task) const;

        AvahiClientConnection& connection() const { return m_connection; }

    private:
        AvahiClientConnection& m_connection;
        const QObject* const m_context;
        // Set by stop(), read by posted reports, which may outlive this object.
        const std::shared_ptr<std::atomic<bool>> m_stopped =
            std::make_shared<std::atomic<bool>>(false);
    };

    AvahiClientConnection();
    ~AvahiClientConnection();
    AvahiClientConnection(const AvahiClientConnection&) = delete;
    AvahiClientConnection& operator=(const AvahiClientConnection&) = delete;

    // Runs `task` with the lock held, with the client (nullptr when the system bus cannot be
    // reached; then the state is AVAHI_CLIENT_FAILURE) and its state. From any thread except the
    // poll thread.
    void withLock(const std::function<void(AvahiClient* client, AvahiClientState state)>& task);

    // Inside withLock() only.
    void addUser(User* user);
    void removeUser(User* user);

    // An error of ServiceDiscoveryError's domain for an Avahi error code.
    static MurmelotError error(int avahiError);
    // The last error of `client`; "no daemon" when there is no client.
    static int errorOf(AvahiClient* client);
    // Whether objects can be made on a client in `state` (browses and resolves);
    // advertisements wait for AVAHI_CLIENT_S_RUNNING.
    static bool isServing(AvahiClientState state);

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);
    void handleState(AvahiClient* client, AvahiClientState state);
    void connect();

    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;  // under the lock
    AvahiClientState m_state = AVAHI_CLIENT_CONNECTING;
    std::vector<User*> m_users;  // under the lock
};
