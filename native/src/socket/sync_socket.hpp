#pragma once
// One realtime sync connection: from the vault's credentials to the end reply,
// with the stop slot that sync_socket_stop signals from the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"
#include "bridge/error.hpp"

namespace qpos::socket {

// A one-permit signal: a signal given while nobody waits is kept for the next
// wait, and several signals before a wait count as one.
class StopNotifier {
public:
    void signal();
    // Takes the kept signal, if any.
    bool take();
    // Called on every signal while set; clearing it waits for a running call.
    void on_signal(std::function<void()> wake);

private:
    std::mutex mutex_;
    bool permit_ = false;
    std::function<void()> wake_;
};

// The process-wide slot holding the latest run's notifier.
class StopSlot {
public:
    // A fresh notifier replaces whatever is there, without signalling it.
    std::shared_ptr<StopNotifier> install();
    // Takes `mine` out, but never a newer run's notifier.
    void remove(const std::shared_ptr<StopNotifier>& mine);
    // Signals the notifier in the slot, if any, and leaves it there.
    void signal();

private:
    std::mutex mutex_;
    std::shared_ptr<StopNotifier> current_;
};

// Each step's limit from its own start; tests shorten them.
struct Deadlines {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds tls{10'000};
    std::chrono::milliseconds handshake{15'000};
    std::chrono::milliseconds join{15'000};      // from the open WebSocket to the namespace joined
    std::chrono::milliseconds before_open{45'000};  // silence window until an open packet is seen
    std::chrono::milliseconds ping_slack{2'000};    // added to pingInterval
    std::chrono::milliseconds close_grace{1'000};   // for the close frame sent on stop
};

struct SyncCredentials {
    std::string origin;
    std::string device_id;
    std::string device_token;
};

// Reads some of the vault's named entries at once, one value per name in
// order: absent is nullopt.
using SecretsReader =
    std::function<Result<std::vector<std::optional<std::string>>>(std::span<const std::string_view> names)>;

// SOCKET_NO_CREDENTIALS naming the first missing entry; a failed read counts as
// every entry missing.
Result<SyncCredentials> read_sync_credentials(const SecretsReader& read);

struct SyncEnd {
    std::string reason;  // closed, rejected or stopped
    std::optional<std::string> detail;
    Json to_json() const;
};

// One connection from start to end; it never reconnects. Messages for the page
// go to `on_event`; `stop` is looked at once the receive loop runs.
Result<SyncEnd> run_sync_socket(const SyncCredentials& credentials, Channel& on_event, StopNotifier& stop,
                                const Deadlines& deadlines = {});

}  // namespace qpos::socket
