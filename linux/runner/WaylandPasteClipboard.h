#pragma once

#include "PasteClipboard.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

struct zwlr_data_control_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_v1_listener;
struct zwlr_data_control_offer_v1_listener;
struct zwlr_data_control_source_v1_listener;

namespace varnel {

class PasteScheduler;
class WaylandPasteSession;

// The Wayland clipboard through the compositor's data-control protocol: it
// needs no window of ours, and the focused program reads what is offered
// straight from us. A read of the offered text is reported without the
// reader (Wayland does not name it).
class WaylandPasteClipboard : public PasteClipboard {
public:
    WaylandPasteClipboard(WaylandPasteSession& session, PasteScheduler& scheduler);
    ~WaylandPasteClipboard() override;
    WaylandPasteClipboard(const WaylandPasteClipboard&) = delete;
    WaylandPasteClipboard& operator=(const WaylandPasteClipboard&) = delete;

    std::optional<QString> plainText() override;
    // The protocol's first version has no primary selection: primaryToo is
    // left alone.
    void putText(const QString& text, bool primaryToo, std::function<void(bool onClipboard)> then) override;
    void onRead(std::function<void(quint64 requestor)> fn) override;
    void restoreText(const QString& text) override;

    // A foreign owner that does not answer within this is taken as no text.
    static constexpr int kReadTimeoutMs = 1000;

private:
    bool offer(const QString& text);
    void dropSource();

    static const zwlr_data_control_v1_listener* deviceListener();
    static const zwlr_data_control_offer_v1_listener* offerListener();
    static const zwlr_data_control_source_v1_listener* sourceListener();
    static void dataOffer(void* data, zwlr_data_control_v1* device, zwlr_data_control_offer_v1* offer);
    static void selection(void* data, zwlr_data_control_v1* device, zwlr_data_control_offer_v1* offer);
    static void finished(void* data, zwlr_data_control_v1* device);
    static void offerMime(void* data, zwlr_data_control_offer_v1* offer, const char* mime);
    static void send(void* data, zwlr_data_control_source_v1* source, const char* mime, int32_t fd);
    static void cancelled(void* data, zwlr_data_control_source_v1* source);

    WaylandPasteSession& session_;
    PasteScheduler& scheduler_;
    zwlr_data_control_v1* device_ = nullptr;
    // Offers announced, with their types; the selection is one of them.
    QHash<zwlr_data_control_offer_v1*, QStringList> offers_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    zwlr_data_control_source_v1* source_ = nullptr;
    QByteArray sourceText_;
    std::function<void(quint64)> onRead_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace varnel
