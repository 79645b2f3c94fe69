#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/service_advertiser.h"
#include "platform/service_browser.h"

// An in-process stand-in for the local network's service discovery: advertising a service
// makes it visible to every browse of its type in the same registry, withdrawing it (cancel
// or destroy the handle) removes it again. Hand the same registry to a service as its
// advertiser and its browser.
//
// Like the real layer it renames on a collision: a second advertisement of a name that is
// already published for the type gets "<name> #2" (then #3, …). Resolving a published service
// gives the host "murmelot-test.local", the address 127.0.0.1 and the advertised port.
//
// Reports and results are delivered queued on the context's thread, as the interfaces
// promise, so a test waits for them (QTRY_…, QSignalSpy::wait) rather than reading them at
// once. Safe to use from any thread.
class FakeServiceRegistry : public ServiceAdvertiser, public ServiceBrowser {
public:
    static inline const QString kHostName = QStringLiteral("murmelot-test.local");
    static inline const QString kDomain = QStringLiteral("local");
    // The interface every fake service is seen on (the loopback interface's usual index).
    static constexpr int kInterfaceIndex = 1;

    FakeServiceRegistry();
    ~FakeServiceRegistry() override;

    std::unique_ptr<ServiceDiscoveryHandle> advertise(
        const QString& name, const QString& type, quint16 port, const QObject* context,
        ServiceAdvertiser::ReportHandler onReport) override;
    std::unique_ptr<ServiceDiscoveryHandle> browse(const QString& type, const QObject* context,
                                                   ServiceBrowser::ReportHandler onReport,
                                                   ResultsHandler onResults) override;
    std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult& service,
                                                    const QObject* context,
                                                    ResolveHandler onResolved) override;

    // Advertisements, browses or resolves started while a failure is set report failed with
    // that error and do nothing else (the browse delivers no results). nullopt: succeed.
    void setAdvertiseFailure(std::optional<MurmelotError> error);
    void setBrowseFailure(std::optional<MurmelotError> error);
    void setResolveFailure(std::optional<MurmelotError> error);

    // A service of another host: published and withdrawn without an advertiser handle.
    void publish(const QString& name, const QString& type, quint16 port);
    void withdraw(const QString& name, const QString& type);

    // The names published now for `type`, in order of publication.
    QStringList publishedNames(const QString& type) const;
    // The port a published service listens on; nullopt when it is not published.
    std::optional<quint16> publishedPort(const QString& name, const QString& type) const;
    // Browses of `type` ever started, and those running now (failed ones count as started,
    // not as running).
    int browsesStarted(const QString& type) const;
    int activeBrowses(const QString& type) const;

private:
    struct State;
    // Shared with the handles, which hold it weakly: a handle that outlives the registry
    // does nothing.
    std::shared_ptr<State> m_state;
};
