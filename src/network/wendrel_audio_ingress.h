#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

#include "network/opus_pcm_decoder.h"
#include "network/wendrel_opus_packet.h"

// What the ingress needs of the speech recogniser, which lives in a layer above this one:
// the composition root fills it from its SpeechRecognizer (`recognizer`, held weakly; once
// it is gone audio is dropped), with bindMultiChannelCallbacks() and the multi-channel
// recogniser's appendExternalPCM().
struct WendrelRecognizerTarget {
    QPointer<QObject> recognizer;
    std::function<void()> bindMultiChannelCallbacks;
    std::function<void(const QUuid& channelId, std::vector<float> samples, double sampleRate)>
        appendExternalPCM;
};

// Turns the plug-in link's Opus packets into mono PCM for the packet's channel: one decoder
// per connection, made from the connection's first decodable packet with that packet's rate
// and channel count, kept until the connection closes. Two-channel audio is mixed to the
// mean of both channels and every packet is handed on under its decoder's rate, so the
// recogniser always gets one mono sequence at the rate the samples really have. Failures
// end in a console line and a dropped packet; the console folds a plug-in's repeats of one
// failure into one line and its count.
//
// Thread rules: used from one thread: in the application the plug-in link's queue, where
// handlePacket() runs and where the owner also runs setSpeechRecognizer(),
// connectionClosed() and clearDecoders(), so a decoder is never changed or dropped during a
// decode. The target's functions are called on that thread; the owner replaces the target
// there before the recogniser goes.
class WendrelAudioIngress {
public:
    void setSpeechRecognizer(WendrelRecognizerTarget target);

    void handlePacket(const WendrelOpusPacket& packet);
    // Forgets the connection's decoder; harmless for an unknown identity or a second call.
    void connectionClosed(WendrelConnectionId connectionId);
    // Drops every decoder, as when the main window closes.
    void clearDecoders();

    bool hasDecoder(WendrelConnectionId connectionId) const;
    const OpusPCMDecoder* decoder(WendrelConnectionId connectionId) const;
    int decoderCount() const { return static_cast<int>(m_decoders.size()); }

private:
    static void report(const OpusPCMCodecError& error);

    QHash<WendrelConnectionId, std::shared_ptr<OpusPCMDecoder>> m_decoders;
    WendrelRecognizerTarget m_target;
};
