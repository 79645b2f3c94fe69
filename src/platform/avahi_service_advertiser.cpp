/*
 * Publishes a service through the Avahi daemon and keeps it published while the daemon comes and
 * goes. Client states drive each advertisement: a running client leads to a new entry group, which
 * gets the service and is committed, and the group's own callback later tells whether the name was
 * established or collided. A collision leads to a new name and another commit on the same group.
 * Results are posted to the caller's context, while the Avahi work stays under the connection's
 * lock.
 */
#include "platform/avahi_service_advertiser.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QByteArray>

namespace {

// How many alternative names are tried before a collision counts as a failure.
constexpr int kMaxRenames = 100;

// One advertisement: its entry group while the daemon serves it. Every member is touched
// under the connection's lock only.
class Advertisement : public AvahiClientConnection::StandingUser, public ServiceDiscoveryHandle {
public:
    Advertisement(AvahiClientConnection& connection, const QString& name, const QString& type,
                  quint16 port, const QObject* context, ServiceAdvertiser::ReportHandler onReport)
        : StandingUser(connection, context),
          m_name(name.toUtf8()),
          m_type(type.toUtf8()),
          m_port(port),
          m_onReport(std::move(onReport)) {}

    ~Advertisement() override { stop(); }

    void cancel() override { stop(); }

    void clientStateChanged(AvahiClient* client, AvahiClientState state) override {
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                // A group that is still held means the service was already handed over, so a
                // repeated running state does not publish twice.
                if (!m_group)
                    publish(client);
                break;
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                // The host name is being (re)established: publish again once it is.
                if (m_group)
                    avahi_entry_group_free(m_group);
                m_group = nullptr;
                break;
            case AVAHI_CLIENT_FAILURE:
                m_group = nullptr;  // freed with the client
                reportFailure(AvahiClientConnection::error(AvahiClientConnection::errorOf(client)));
                break;
            case AVAHI_CLIENT_CONNECTING:
                reportFailure(AvahiClientConnection::error(AVAHI_ERR_NO_DAEMON));
                break;
        }
    }

private:
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        static_cast<Advertisement*>(userdata)->handleGroupState(group, state);
    }

    void handleGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
        // A callback that comes before publish() has stored the new group finds m_group still null
        // and is ignored.
        if (group != m_group)
            return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                m_failureReported = false;
                report({ServiceDiscoveryState::ready, QString::fromUtf8(m_name), MurmelotError()});
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another host holds the name: take the next alternative and publish again.
                avahi_entry_group_reset(m_group);
                // The reset has emptied the group, so the same group can take the service again
                // under the new name.
                rename();
                addAndCommit();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                reportFailure(AvahiClientConnection::error(
                    avahi_client_errno(avahi_entry_group_get_client(group))));
                break;
            default:
                break;
        }
    }

    void publish(AvahiClient* client) {
        m_group = avahi_entry_group_new(client, groupCallback, this);
        if (!m_group) {
            reportFailure(AvahiClientConnection::error(AvahiClientConnection::errorOf(client)));
            return;
        }
        addAndCommit();
    }

    void addAndCommit() {
        // Starting from the collision code lets the loop run at least once. If "Stage" and "Stage
        // #2" are taken locally, the third attempt adds "Stage #3" and ends the loop. After
        // kMaxRenames collisions the code is still negative, so the commit is skipped and the
        // collision is reported as a failure.
        int result = AVAHI_ERR_COLLISION;
        for (int attempt = 0; attempt < kMaxRenames && result == AVAHI_ERR_COLLISION; ++attempt) {
            // The null domain and host select the daemon's defaults; the last null ends the list
            // of TXT strings, which is empty here.
            result = avahi_entry_group_add_service(
                m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                m_name.constData(), m_type.constData(), nullptr, nullptr, m_port, nullptr);
            if (result == AVAHI_ERR_COLLISION)
                rename();  // a service of this daemon already has the name
        }
        if (result >= 0)
            result = avahi_entry_group_commit(m_group);
        if (result < 0) {
            avahi_entry_group_reset(m_group);
            reportFailure(AvahiClientConnection::error(result));
        }
    }

    void rename() {
        // Avahi allocates the returned string, so it is copied into m_name and then released with
        // avahi_free().
        char* alternative = avahi_alternative_service_name(m_name.constData());
        m_name = QByteArray(alternative);
        avahi_free(alternative);
    }

    // Tells only the first of several failures in a row; an established group clears the flag, so
    // a later outage is reported again.
    void reportFailure(const MurmelotError& error) {
        if (m_failureReported)
            return;
        m_failureReported = true;
        report({ServiceDiscoveryState::failed, QString(), error});
    }

    void report(const ServiceAdvertisementReport& report) {
        // The task captures copies, not this, because it may outlive the advertisement.
        post([onReport = m_onReport, report] { onReport(report); });
    }

    void releaseObjects() override {
        if (m_group)
            avahi_entry_group_free(m_group);
        m_group = nullptr;
    }

    // Keeps the last alternative across daemon restarts, so publishing again starts from that
    // name, not the one first asked for.
    QByteArray m_name;
    const QByteArray m_type;
    const quint16 m_port;
    const ServiceAdvertiser::ReportHandler m_onReport;
    AvahiEntryGroup* m_group = nullptr;
    bool m_failureReported = false;
};

}  // namespace

AvahiServiceAdvertiser::AvahiServiceAdvertiser(AvahiClientConnection& connection)
    : m_connection(connection) {}

std::unique_ptr<ServiceDiscoveryHandle> AvahiServiceAdvertiser::advertise(const QString& name,
                                                                          const QString& type,
                                                                          quint16 port,
                                                                          const QObject* context,
                                                                          ReportHandler onReport) {
    auto advertisement = std::make_unique<Advertisement>(m_connection, name, type, port, context,
                                                         std::move(onReport));
    advertisement->start();
    return advertisement;
}
