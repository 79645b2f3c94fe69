#include "platform/service_discovery.h"

#include <atomic>
#include <memory>

#include "platform/main_thread.h"
#include "platform/service_advertiser.h"
#include "platform/service_browser.h"

MurmelotError ServiceDiscoveryError::make(Code code, const QString& description) {
    return MurmelotError(QString::fromLatin1(kDomain), code, description);
}

namespace {

// Service discovery while no daemon can be reached: everything reports failed.
class UnavailableHandle : public ServiceDiscoveryHandle {
public:
    explicit UnavailableHandle(std::shared_ptr<std::atomic<bool>> cancelled)
        : m_cancelled(std::move(cancelled)) {}
    void cancel() override { *m_cancelled = true; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

MurmelotError notRunning() {
    return ServiceDiscoveryError::make(ServiceDiscoveryError::daemonNotRunning,
                                       QStringLiteral("Daemon not running"));
}

class UnavailableServiceDiscovery : public ServiceAdvertiser, public ServiceBrowser {
public:
    std::unique_ptr<ServiceDiscoveryHandle> advertise(
        const QString&, const QString&, quint16, const QObject* context,
        ServiceAdvertiser::ReportHandler onReport) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        MainThread::post(context, [cancelled, onReport] {
            if (!*cancelled)
                onReport({ServiceDiscoveryState::failed, QString(), notRunning()});
        });
        return std::make_unique<UnavailableHandle>(cancelled);
    }
    std::unique_ptr<ServiceDiscoveryHandle> browse(const QString&, const QObject* context,
                                                   ServiceBrowser::ReportHandler onReport,
                                                   ResultsHandler) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        MainThread::post(context, [cancelled, onReport] {
            if (!*cancelled)
                onReport({ServiceDiscoveryState::failed, notRunning()});
        });
        return std::make_unique<UnavailableHandle>(cancelled);
    }
    std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult&,
                                                    const QObject* context,
                                                    ResolveHandler onResolved) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        MainThread::post(context, [cancelled, onResolved] {
            ServiceResolution resolution;
            resolution.state = ServiceDiscoveryState::failed;
            resolution.error = notRunning();
            if (!*cancelled)
                onResolved(resolution);
        });
        return std::make_unique<UnavailableHandle>(cancelled);
    }
};

UnavailableServiceDiscovery& unavailable() {
    static UnavailableServiceDiscovery* discovery = new UnavailableServiceDiscovery;
    return *discovery;
}

}  // namespace

ServiceAdvertiser& ServiceAdvertiser::system() {
    return unavailable();
}

ServiceBrowser& ServiceBrowser::system() {
    return unavailable();
}
