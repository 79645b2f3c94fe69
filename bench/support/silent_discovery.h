/*
 * Fills both discovery interfaces with calls that ignore their arguments, keep no handler and
 * return a new handle owned by the caller.
 */
#pragma once

#include <memory>

#include "platform/service_advertiser.h"
#include "platform/service_browser.h"

// Advertises, browses and resolves nothing: nothing of a benchmark reaches the network, and
// hosts are added by address.
class SilentDiscovery : public ServiceAdvertiser, public ServiceBrowser {
public:
    // There is nothing to stop, so cancel() is empty and may be called at any time and more than
    // once.
    struct Handle : ServiceDiscoveryHandle {
        void cancel() override {}
    };
    std::unique_ptr<ServiceDiscoveryHandle> advertise(const QString&, const QString&, quint16,
                                                      const QObject*,
                                                      ServiceAdvertiser::ReportHandler) override {
        return std::make_unique<Handle>();
    }
    std::unique_ptr<ServiceDiscoveryHandle> browse(const QString&, const QObject*,
                                                   ServiceBrowser::ReportHandler,
                                                   ResultsHandler) override {
        return std::make_unique<Handle>();
    }
    // The handler is not called, neither with an address nor with a failure, so code that waits
    // for a resolution here gets no answer.
    std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult&, const QObject*,
                                                    ResolveHandler) override {
        return std::make_unique<Handle>();
    }
};
